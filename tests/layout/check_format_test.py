#!/usr/bin/env python3
"""The format check on a small repository of its own: it names exactly the
tracked C++ files of the checked folders that are out of format, ignores
untracked files and other folders, and passes once they are formatted.

Usage: check_format_test.py CHECK_FORMAT_SCRIPT CLANG_FORMAT_CONFIG
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

GOOD = "int add(int a, int b) { return a + b; }\n"
BAD = "int  add( int a,int b ){return a+b;}\n"


def run(script, root):
    done = subprocess.run([sys.executable, script, str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    script, config = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        subprocess.run(["git", "init", "-q", str(root)], check=True)
        shutil.copy(config, root / ".clang-format")
        files = {
            "src/base/good.cpp": GOOD,
            "src/base/bad.cpp": BAD,
            "tests/base/bad_test.h": BAD,
            "packages/core/src/bad.hpp": BAD,
            "ui/outside.cpp": BAD,
            "src/base/notes.txt": BAD,
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        subprocess.run(["git", "-C", str(root), "add", "."], check=True)
        (root / "src/base/untracked.cpp").write_text(BAD)

        code, out = run(script, root)
        named = sorted(line.strip() for line in out.splitlines() if line.startswith("  "))
        expected = ["packages/core/src/bad.hpp", "src/base/bad.cpp", "tests/base/bad_test.h"]
        if code != 1:
            failures.append(f"out-of-format files: exit {code}, expected 1\n{out}")
        if named != expected:
            failures.append(f"named {named}, expected {expected}\n{out}")
        if "3 of 4 C++ files are out of format" not in out:
            failures.append(f"no count in the message:\n{out}")

        for name in expected:
            (root / name).write_text(GOOD)
        code, out = run(script, root)
        if code != 0:
            failures.append(f"formatted tree: exit {code}, expected 0\n{out}")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
