#!/usr/bin/env python3
"""Runs the one-way check on small planted trees: every kind of rename and
detach is caught, the helper and comments pass, and the allowed list can
only shrink."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

HELPER = "int f() { return ::renameat2(0, a, 0, b, 1) + ::rename(a, b); }\n"
ALLOWED = "rename src/old/site.cpp 1 a site not yet moved\n"
OLD_SITE = "void g() { std::rename(a, b); }\n"

CASES = [
    # label, planted file (or none), allowed list, expected exit code, text the output must hold
    ("the helper and an allowed site pass", None, ALLOWED, 0, ""),
    ("a comment, a string and another name pass",
     '// rename(a, b) once\nvoid h() { log("t.detach()"); folder_rename(p); x.rename_file(); }\n', ALLOWED, 0, ""),
    ("a plain rename fails", "void h() { ::rename(a, b); }\n", ALLOWED, 1, "src/new/site.cpp: 1 new"),
    ("a filesystem rename fails", "void h() { std::filesystem::rename(a, b, ec); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new"),
    ("a renameat fails", "void h() { renameat(0, a, 0, b); }\n", ALLOWED, 1, "src/new/site.cpp: 1 new"),
    ("a raw renameat2 system call fails", "void h() { syscall(SYS_renameat2, 0, a, 0, b, 1); }\n", ALLOWED, 1,
     "src/new/site.cpp: 1 new"),
    ("a detached thread fails", "void h() { std::thread([] {}).detach(); }\n", ALLOWED, 1,
     "1 new a detached thread"),
    ("a second site in an allowed file fails", None, ALLOWED, 1, "src/old/site.cpp: 1 new"),
    ("an allowance above what is left fails", None, "rename src/old/site.cpp 2 a site not yet moved\n", 1,
     "allows 2, 1 left"),
    ("an entry without a reason fails", None, "rename src/old/site.cpp 1\n", 1, "expected 'RULE PATH COUNT REASON'"),
]

failed = 0
for label, planted, allowed, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel, text in (("src/platform/atomic_file.cpp", HELPER), ("src/old/site.cpp", OLD_SITE)):
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        if label == "a second site in an allowed file fails":
            (root / "src/old/site.cpp").write_text(OLD_SITE + "void k() { ::rename(c, d); }\n")
        if planted:
            (root / "src/new").mkdir(parents=True)
            (root / "src/new/site.cpp").write_text(planted)
        (root / "allowed.txt").write_text(allowed)
        out = subprocess.run([sys.executable, CHECK, str(root), "--allowed", str(root / "allowed.txt")],
                             capture_output=True, text=True)
        ok = out.returncode == code and needle in out.stdout
        print(("ok   " if ok else "FAIL ") + label)
        if not ok:
            failed += 1
            print(out.stdout, out.stderr)
sys.exit(1 if failed else 0)
