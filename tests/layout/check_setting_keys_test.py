#!/usr/bin/env python3
"""Runs the settings-key check on small planted trees: a key the settings
family does not declare is caught wherever it is read or written by its
text, a by-text accessor outside the page's commands is caught, and
declared keys, constants and comments pass. The page is held to the same
list: a key it reads or writes through the settings commands, the typed
getters, useSetting or a setting control, as a text or through a constant,
must be declared."""
import json
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

DESC = {"sources": {}, "settings": {"blur_sensitivity": {"type": "text", "default": "lenient"},
                                    "match_threshold": {"type": "f32", "default": 0.25}}}

CASES = [
    # label, planted src/features/a/a.cpp, expected exit code, text the output must hold
    ("declared constants pass", "auto t = settings::get(c, settings::keys::kMatchThreshold);\n", 0, ""),
    ("a declared key in SQL passes", 'q("SELECT value FROM settings WHERE key = \'blur_sensitivity\'");\n', 0, ""),
    ("a comment passes", "// db::read_setting(c, \"anything\") was the old way\n", 0, ""),
    ("an undeclared key in SQL fails", 'q("SELECT value FROM settings WHERE key = \'blur_sensitivty\'");\n', 1,
     "src/features/a/a.cpp:1: setting 'blur_sensitivty' is not declared"),
    ("an undeclared key in an update fails", 'q("UPDATE settings SET value = 1 WHERE key = \'new_switch\'");\n', 1,
     "setting 'new_switch' is not declared"),
    ("an undeclared key given as text fails", 'auto v = settings::stored_text(c, "match_treshold");\n', 1,
     "setting 'match_treshold' is not declared"),
    ("a key made from its text fails", 'auto v = settings::get(c, settings::F32Key{"match_threshold", 1.0f});\n', 1,
     "setting 'match_threshold' is made from its text"),
    ("a by-text read fails", "auto v = db::read_setting(c, key);\n", 1,
     "src/features/a/a.cpp:1: reads or writes a setting by its text"),
    ("a by-text write fails", 'TRY(db::upsert_setting(c, "match_threshold", "1"));\n', 1,
     "reads or writes a setting by its text"),
]

# label, planted ui/src/screens/a.tsx, expected exit code, text the output must hold; the page also
# has ui/src/keys.ts with `export const THRESHOLD_KEY = "match_treshold";` and a map of keys.
PAGE_KEYS = ('export const THRESHOLD_KEY = "match_treshold";\nexport const GOOD_KEY = "match_threshold";\n'
             'export const NAV = {\n  sens: "blur_sensitivity",\n  split: "nav_split",\n} as const;\n')
PAGE_CASES = [
    ("the page's declared keys pass",
     'getSetting(call, "match_threshold");\ncallCommand("settings_get", { key: GOOD_KEY });\n'
     '<SettingSwitch settingKey="blur_sensitivity" />;\n', 0, ""),
    ("a key the page reads through settings_get fails", 'callCommand("settings_get", { key: "theme" });\n', 1,
     "ui/src/screens/a.tsx:1: the page's setting 'theme' is not declared"),
    ("a key the page writes through settings_set fails",
     'await call("settings_set", { key: "review_auto_advance", value: "true" });\n', 1,
     "the page's setting 'review_auto_advance' is not declared"),
    ("a key through getSetting fails", 'const v = await getSetting(commandCaller, "match_treshold");\n', 1,
     "the page's setting 'match_treshold' is not declared"),
    ("a key through readSetting fails", 'const v = readSetting("auto_aprove", stored);\n', 1,
     "the page's setting 'auto_aprove' is not declared"),
    ("a key through useSetting fails", 'const [v, save] = useSetting("theme_custom");\n', 1,
     "the page's setting 'theme_custom' is not declared"),
    ("a setting control's key fails", '<SettingSwitch\n  settingKey="review_auto_advance"\n/>;\n', 1,
     "ui/src/screens/a.tsx:2: the page's setting 'review_auto_advance' is not declared"),
    ("a constant holding an undeclared key fails", 'const [v] = useSetting(THRESHOLD_KEY);\n', 1,
     "the page's setting 'match_treshold' is not declared"),
    ("a constant map's undeclared key fails", 'callCommand("settings_get", { key: NAV.split });\n', 1,
     "the page's setting 'nav_split' is not declared"),
    ("a key through the page's own helper fails", 'const v = await readJsonSetting("ingest_profils");\n', 1,
     "the page's setting 'ingest_profils' is not declared"),
    ("a key through a typed helper fails", 'const v = await readJsonSetting<string[]>("person_felds");\n', 1,
     "the page's setting 'person_felds' is not declared"),
    ("a page comment passes", '// callCommand("settings_get", { key: "theme" }) was the old way\n', 0, ""),
]

failed = 0
RUNS = [(label, planted, code, needle, None) for label, planted, code, needle in CASES]
RUNS += [(label, None, code, needle, page) for label, page, code, needle in PAGE_CASES]
for label, planted, code, needle, page in RUNS:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        desc = root / "src/features/settings/commands.json"
        desc.parent.mkdir(parents=True)
        desc.write_text(json.dumps(DESC))
        # The page's commands may read any key by its text.
        (root / "src/features/settings/settings.cpp").write_text("auto v = db::read_setting(c, args.key);\n")
        (root / "src/features/a").mkdir(parents=True)
        (root / "src/features/a/a.cpp").write_text(planted or "")
        if page is not None:
            (root / "ui/src/screens").mkdir(parents=True)
            (root / "ui/src/keys.ts").write_text(PAGE_KEYS)
            (root / "ui/src/screens/a.tsx").write_text(page)
        out = subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)
        ok = out.returncode == code and needle in out.stdout
        print(("ok   " if ok else "FAIL ") + label)
        if not ok:
            failed += 1
            print(out.stdout, out.stderr)
sys.exit(1 if failed else 0)
