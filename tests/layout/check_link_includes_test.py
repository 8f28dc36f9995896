#!/usr/bin/env python3
"""Runs the link-and-include check on small planted CMake projects."""
import pathlib
import sys
import tempfile

from planted import run_check, verdict

CHECK = sys.argv[1]
ORDER = "base\ndb\ncommands\n"

# Each project: base (no links), db (links base), commands (links db).
LISTS = """cmake_minimum_required(VERSION 3.25)
project(planted CXX)
add_library(lib_base STATIC src/base/error.cpp)
add_library(lib_db STATIC src/db/pool.cpp)
add_library(lib_commands STATIC src/commands/shell.cpp)
target_include_directories(lib_base PUBLIC src)
target_link_libraries(lib_db PUBLIC lib_base {db_extra})
target_link_libraries(lib_commands PUBLIC lib_db)
"""

CASES = [
    # label, files {path: text}, extra links of db, expected exit code, text the output must hold
    ("included through what it links passes", {"src/commands/shell.cpp": '#include "base/error.h"\n'}, "", 0, ""),
    ("a planted include of an unlinked library fails", {"src/db/pool.cpp": '#include "commands/shell.h"\n'}, "", 1,
     "src/db/pool.cpp:1: lib_db includes commands/shell.h of lib_commands without linking it"),
    ("a header of the library counts as its own",
     {"src/base/error.h": '#include "commands/shell.h"\n'}, "", 1,
     "src/base/error.h:1: lib_base includes commands/shell.h of lib_commands without linking it"),
    ("linking a library of a lower folder fails", {}, "lib_commands", 1,
     "lib_db links lib_commands, whose folder is below its own"),
]

failed = 0
for label, files, extra, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel in ("src/base/error", "src/db/pool", "src/commands/shell"):
            for suffix in (".cpp", ".h"):
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / (rel + suffix)).write_text("")
        (root / "src" / "folder_order.txt").write_text(ORDER)
        (root / "CMakeLists.txt").write_text(LISTS.format(db_extra=extra))
        for rel, text in files.items():
            (root / rel).write_text(text)
        out = run_check(root, CHECK, str(root))
        if not verdict(label, out, code, needle):
            failed += 1
sys.exit(1 if failed else 0)
