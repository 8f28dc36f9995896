#!/usr/bin/env python3
"""Fails when the program reads or writes a setting the settings family does
not declare: a key given as text to a settings call or written into SQL on
the settings table must be one of the keys of
src/features/settings/commands.json, and the plain by-text accessors
(db::read_setting, db::upsert_setting) are used only by the files that take
a key from the page. Everything else reads through the declared constants,
which the compiler checks. The page (ui/src) is held to the same list: a key
it hands settings_get or settings_set, getSetting, setSetting, readSetting,
useSetting or a setting control's `settingKey`, as a text or as a constant
holding one, must be declared too. Prints every offending line.

Usage: check_setting_keys.py [ROOT]   (ROOT defaults to the repository)
"""
import json
import pathlib
import re
import sys

# The files that serve keys the page names, and the accessors themselves.
BY_TEXT = {"src/db/settings.h", "src/db/settings.cpp", "src/features/settings/settings.cpp"}
RAW_CALL = re.compile(r"\bdb::(read_setting|upsert_setting)\s*\(")
# A settings call with the key as a literal text.
LITERAL_CALL = re.compile(r"\b(read_setting|upsert_setting|stored_text|set_text|read_setting_json)\s*\(\s*\w+\s*,\s*\"([^\"]*)\"")
# SQL on the settings table naming a key.
SQL_KEY = re.compile(r"\bkey\s*=\s*'([^']*)'")
SQL_TABLE = re.compile(r"\b(FROM|INTO|UPDATE)\s+\"?settings\"?\b")
COMMENT = re.compile(r"^\s*//")
# A key made on the spot from a text, which would pass the typed accessors.
MADE_KEY = re.compile(r"\b(TextKey|FlagKey|SwitchKey|F32Key|I64Key|JsonKey)\s*\{\s*\"([^\"]*)\"")


# The page: a settings call's key, as a text or a constant's name.
KEY_VALUE = r"(\"[^\"]*\"|[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)?)"
PAGE_USES = [
    re.compile(r"\"settings_(?:get|set)\"\s*,\s*\{\s*key\s*:\s*" + KEY_VALUE),
    re.compile(r"\b(?:getSetting|setSetting)\s*\(\s*[\w$.]+\s*,\s*" + KEY_VALUE),
    re.compile(r"\b(?:readSetting|useSetting)\s*\(\s*" + KEY_VALUE),
    re.compile(r"\bsettingKey\s*=\s*\{?\s*" + KEY_VALUE),
    # The page's own helpers over them (`setting("x")`, `readJsonSetting<T>("x")`), given a text.
    re.compile(r"\b[a-z]\w*Setting\w*\s*(?:<[^<>()]*>)?\s*\(\s*(\"[^\"]*\")|\bsetting\s*\(\s*(\"[^\"]*\")"),
]
PAGE_CONSTANT = re.compile(r"\bconst\s+([A-Za-z_$][\w$]*)\s*(?::\s*[^=]+)?=\s*\"([^\"]*)\"")
PAGE_MAP_ENTRY = re.compile(r"^\s*([A-Za-z_$][\w$]*)\s*:\s*\"([^\"]*)\"\s*,?\s*$")
PAGE_MAP = re.compile(r"\bconst\s+([A-Za-z_$][\w$]*)\s*=\s*\{\s*$")


def page_constants(files):
    """Every text constant of the page, by name, and the texts of constant
    maps (`const KEYS = { a: "x" }`) as `KEYS.a`."""
    out = {}
    for path in files:
        mapping = None
        for line in path.read_text(errors="replace").splitlines():
            for m in PAGE_CONSTANT.finditer(line):
                out.setdefault(m.group(1), set()).add(m.group(2))
            if mapping:
                entry = PAGE_MAP_ENTRY.match(line)
                if entry:
                    out.setdefault(f"{mapping}.{entry.group(1)}", set()).add(entry.group(2))
                    out.setdefault(f"{mapping}.*", set()).add(entry.group(2))
                    continue
                mapping = None
            m = PAGE_MAP.search(line)
            if m:
                mapping = m.group(1)
    return out


def page_problems(root, keys):
    ui = root / "ui/src"
    if not ui.is_dir():
        return []
    files = sorted(p for p in ui.rglob("*") if p.suffix in (".ts", ".tsx") and p.is_file()
                   and p.name != "contract.ts")
    constants = page_constants(files)
    problems = []
    for path in files:
        rel = path.relative_to(root).as_posix()
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if COMMENT.match(line):
                continue
            for pattern in PAGE_USES:
                for m in pattern.finditer(line):
                    value = next(g for g in m.groups() if g is not None)
                    texts = {value[1:-1]} if value.startswith('"') else constants.get(value, set())
                    for text in sorted(texts - keys):
                        problems.append(f"{rel}:{number}: the page's setting {text!r} is not declared in the "
                                        "settings family")
    return problems


def declared(root):
    desc = json.loads((root / "src/features/settings/commands.json").read_text())
    return set(desc.get("settings", {}))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    keys = declared(root)
    problems = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if COMMENT.match(line):
                continue
            where = f"{rel}:{number}"
            if rel not in BY_TEXT and RAW_CALL.search(line):
                problems.append(f"{where}: reads or writes a setting by its text: use the declared constant "
                                f"(settings::keys) with the typed accessors: {line.strip()}")
            for m in LITERAL_CALL.finditer(line):
                if m.group(2) not in keys:
                    problems.append(f"{where}: setting {m.group(2)!r} is not declared in the settings family")
            for m in MADE_KEY.finditer(line):
                problems.append(f"{where}: setting {m.group(2)!r} is made from its text: declare it in the settings "
                                "family and use its constant")
            if SQL_TABLE.search(line):
                for m in SQL_KEY.finditer(line):
                    if m.group(1) not in keys:
                        problems.append(f"{where}: setting {m.group(1)!r} is not declared in the settings family")
    problems += page_problems(root, keys)
    for p in problems:
        print(p)
    if problems:
        print(f"settings: {len(problems)} use(s) of undeclared keys or of the by-text accessors")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
