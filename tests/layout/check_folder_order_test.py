#!/usr/bin/env python3
"""Runs the folder-order check on small planted trees."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
ORDER = "# comment\nbase\nplatform\nprocessing/scan\ncommands\n"

CASES = [
    # label, files {path under src: text}, expected exit code, text the output must hold
    ("downward include passes", {"platform/a.cpp": '#include "base/error.h"\n'}, 0, ""),
    ("own folder passes", {"commands/a.cpp": '#include "commands/a.h"\n'}, 0, ""),
    ("upward include fails", {"base/x.cpp": '#include "commands/shell.h"\n'}, 1,
     'src/base/x.cpp:1: base may not include commands: #include "commands/shell.h"'),
    ("engine folder counts as its own entry", {"platform/y.h": '\n#include "processing/scan/scan.h"\n'}, 1,
     "src/platform/y.h:2: platform may not include processing/scan"),
    ("system and outside headers are ignored", {"base/z.cpp": '#include <commands/x.h>\n#include "tvl_core/m.h"\n'}, 0, ""),
    ("an unlisted folder fails", {"newthing/a.cpp": "int x;\n"}, 1, "src/newthing/a.cpp: its folder is not in"),
]

failed = 0
for label, files, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "src").mkdir()
        (root / "src" / "folder_order.txt").write_text(ORDER)
        for rel, text in files.items():
            path = root / "src" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        run = subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)
        if run.returncode != code or needle not in run.stdout:
            print(f"FAIL {label}: exit {run.returncode}, output:\n{run.stdout}")
            failed += 1
sys.exit(1 if failed else 0)
