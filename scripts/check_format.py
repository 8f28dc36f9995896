#!/usr/bin/env python3
"""Fails when a tracked C++ file of src, tests, bench, fuzz, tools or packages
is out of the repository's .clang-format, and names every such file.

Usage: check_format.py [ROOT]   (ROOT defaults to the repository)
The formatter is clang-format-14 (Debian's), else clang-format; set
CLANG_FORMAT to use another.
"""
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys

FOLDERS = ["src", "tests", "bench", "fuzz", "tools", "packages"]
SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp"}


def formatter():
    for name in [os.environ.get("CLANG_FORMAT"), "clang-format-14", "clang-format"]:
        if name and shutil.which(name):
            return shutil.which(name)
    sys.exit("check_format: clang-format is not installed (Debian: apt-get install clang-format)")


def tracked_cpp_files(root):
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--", *FOLDERS],
                            check=True, capture_output=True).stdout
    names = [n for n in listed.decode("utf-8", "surrogateescape").split("\0") if n]
    return sorted(n for n in names if pathlib.PurePosixPath(n).suffix in SUFFIXES and (root / n).is_file())


VIOLATION = re.compile(r"^(.+?):\d+:\d+: (?:error|warning): ")
BATCH = 48


def out_of_format(tool, root, names):
    """The names of `names` out of format: one formatter process checks a
    batch (starting it costs more than checking a file)."""
    run = subprocess.run([tool, "--dry-run", "-Werror", *names], cwd=root, capture_output=True)
    if run.returncode == 0:
        return []
    listed = set(names)
    found = {m.group(1) for line in run.stderr.decode("utf-8", "replace").splitlines()
             if (m := VIOLATION.match(line)) and m.group(1) in listed}
    if found:
        return sorted(found)
    # A failure that names no file (a file it could not read): ask one by one.
    if len(names) == 1:
        return list(names)
    return [n for n in names if out_of_format(tool, root, [n])]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    tool = formatter()
    files = tracked_cpp_files(root)
    batches = [files[i:i + BATCH] for i in range(0, len(files), BATCH)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 2) as pool:
        bad = sorted(n for found in pool.map(lambda b: out_of_format(tool, root, b), batches) for n in found)
    if not bad:
        print(f"check_format: {len(files)} C++ files follow .clang-format")
        return 0
    print(f"check_format: {len(bad)} of {len(files)} C++ files are out of format (.clang-format, {tool}):")
    for name in bad:
        print(f"  {name}")
    print("Format them with: clang-format -i <file>...")
    return 1


if __name__ == "__main__":
    sys.exit(main())
