#!/usr/bin/env python3
"""Runs the settings-key check on small planted trees: a key the settings
family does not declare is caught wherever it is read or written by its
text, a by-text accessor outside the page's commands is caught, and
declared keys, constants and comments pass."""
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

failed = 0
for label, planted, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        desc = root / "src/features/settings/commands.json"
        desc.parent.mkdir(parents=True)
        desc.write_text(json.dumps(DESC))
        # The page's commands may read any key by its text.
        (root / "src/features/settings/settings.cpp").write_text("auto v = db::read_setting(c, args.key);\n")
        (root / "src/features/a").mkdir(parents=True)
        (root / "src/features/a/a.cpp").write_text(planted)
        out = subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)
        ok = out.returncode == code and needle in out.stdout
        print(("ok   " if ok else "FAIL ") + label)
        if not ok:
            failed += 1
            print(out.stdout, out.stderr)
sys.exit(1 if failed else 0)
