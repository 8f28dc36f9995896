#!/usr/bin/env python3
"""Runs the cache-paths check on a small planted CMake project."""
import pathlib
import sys
import tempfile

from planted import run_check, verdict

CHECK = sys.argv[1]

LISTS = """cmake_minimum_required(VERSION 3.25)
project(planted CXX)
add_library(lib_base STATIC base.cpp)
add_executable(prog prog.cpp)
target_compile_definitions(prog PRIVATE {define})
"""

CASES = [
    # label, definition, expected exit code, text the output must hold
    ("paths relative to the build or the checkout pass", 'DATA="tests/fixtures" PROG="src/prog"', 0, ""),
    ("a path in the checkout fails", 'DATA="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"', 1, "prog: DATA="),
    ("a program of the build fails", 'PROG="$<TARGET_FILE:lib_base>"', 1, "prog: PROG="),
]

failed = 0
for label, define, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name in ("base.cpp", "prog.cpp"):
            (root / name).write_text("")
        (root / "CMakeLists.txt").write_text(LISTS.format(define=define))
        out = run_check(root, CHECK)
        if not verdict(label, out, code, needle):
            failed += 1
sys.exit(1 if failed else 0)
