#!/usr/bin/env python3
"""Checks that src/ does each basic job one way: a file is put in place only
through platform/atomic_file (no rename( or renameat elsewhere), no thread
is detached, no result of a call is thrown away with (void), and no bare std::mutex is declared beside the data it guards
(the data goes into Guarded<T>; a lock that guards only an order of work is
named for it, "..._order"). The sites that remain are listed, each with its
count and a one-line reason, in one_way_allowed.txt; a new site fails, and
so does an entry that names more sites than are left (lower it: the list
shrinks). Mutex and discard entries are exempt from that last rule only:
several hands move those sites at once, and a site handled elsewhere must
not fail here.

Usage: check_one_way.py ROOT [--allowed FILE]"""
import pathlib
import re
import sys

RULES = {
    "rename": (re.compile(r"\brename\s*\(|renameat"), "a rename outside platform/atomic_file"),
    "detach": (re.compile(r"\.\s*detach\s*\(\s*\)"), "a detached thread"),
    "mutex": (re.compile(r"\bstd::mutex\s+(?!\w*order_?\b)\w+\s*(?:[;{=]|\(\s*\))"),
              "bare std::mutex (keep the data in Guarded<T>, or name an order lock ..._order)"),
    # A cast to void of anything but a plain name (an unused parameter): a
    # Status or Result thrown away unread. Count, log or answer it instead.
    "discard": (re.compile(r"\(\s*void\s*\)\s*(?![\w.]+\s*[;,)])"),
                "discarded result ((void) of a call: handle the Status/Result, log or count its failure)"),
}
# Entries the "lower it" rule does not hold to.
SHRINK_EXEMPT = {"mutex", "discard"}
# The helpers themselves.
EXEMPT = {"rename": re.compile(r"^src/platform/atomic_file\.[^/]+$"), "mutex": re.compile(r"^src/base/guarded\.h$")}
SUFFIXES = {".cpp", ".cc", ".h", ".hpp"}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def code_of(text: str) -> str:
    # Strings first, so that "//" inside one does not start a comment.
    return COMMENT.sub("", STRING.sub('""', text))


def read_allowed(path: pathlib.Path):
    allowed, problems = {}, []
    for n, line in enumerate(path.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 3)
        if len(parts) < 4 or parts[0] not in RULES or not parts[2].isdigit() or not parts[3].strip():
            problems.append(f"{path.name}:{n}: expected 'RULE PATH COUNT REASON': {line}")
            continue
        allowed[(parts[0], parts[1])] = int(parts[2])
    return allowed, problems


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = pathlib.Path(argv[1])
    allowed_file = pathlib.Path(__file__).with_name("one_way_allowed.txt")
    if len(argv) >= 4 and argv[2] == "--allowed":
        allowed_file = pathlib.Path(argv[3])
    allowed, problems = read_allowed(allowed_file)
    found = {}
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        code = code_of(path.read_text(errors="replace"))
        for rule, (pattern, _) in RULES.items():
            if rule in EXEMPT and EXEMPT[rule].match(rel):
                continue
            count = len(pattern.findall(code))
            if count:
                found[(rule, rel)] = count
    for (rule, rel), count in sorted(found.items()):
        limit = allowed.get((rule, rel), 0)
        if count > limit:
            problems.append(f"{rel}: {count - limit} new {RULES[rule][1]} ({rule}); use the shared helper")
    for (rule, rel), limit in sorted(allowed.items()):
        count = found.get((rule, rel), 0)
        if count < limit and rule not in SHRINK_EXEMPT:
            problems.append(f"{allowed_file.name}: {rule} {rel} allows {limit}, {count} left: lower it")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
