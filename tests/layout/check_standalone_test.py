#!/usr/bin/env python3
"""Runs the standalone-compile check on small planted projects built in
batches as the test build builds: a source or a generated header that
compiles only after an earlier file of its batch must be named."""
import pathlib
import subprocess
import sys
import tempfile

from planted import verdict

CHECK, TVL_CMAKE = sys.argv[1], sys.argv[2]

LISTS = """cmake_minimum_required(VERSION 3.25)
project(planted CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(TVL_UNITY ON)
include({tvl_cmake})
set(gen ${{CMAKE_BINARY_DIR}}/generated/contract/lib/lib.commands.h)
add_custom_command(OUTPUT ${{gen}} COMMAND ${{CMAKE_COMMAND}} -E copy ${{CMAKE_SOURCE_DIR}}/gen.h.in ${{gen}}
  DEPENDS ${{CMAKE_SOURCE_DIR}}/gen.h.in)
add_library(lib STATIC src/a.cpp src/b.cpp ${{gen}})
target_include_directories(lib PUBLIC src ${{CMAKE_BINARY_DIR}}/generated)
tvl_unity(lib)
add_executable(tarnsvale_local src/main.cpp)
target_link_libraries(tarnsvale_local PRIVATE lib)
"""

THING = "#pragma once\nstruct Thing {\n  int n = 0;\n};\n"
GOOD = {
    "src/thing.h": THING,
    "src/a.cpp": '#include "thing.h"\n#include "contract/lib/lib.commands.h"\nint a() { return Thing{}.n; }\n',
    "src/b.cpp": '#include "thing.h"\nint b() { return Thing{}.n; }\n',
    "gen.h.in": '#pragma once\n#include "thing.h"\ninline int gen() { return Thing{}.n; }\n',
    "src/main.cpp": "int main() { return 0; }\n",
}
# Each builds in its batch; alone, each lacks the header an earlier file included.
CASES = [
    ("everything compiles alone", {}, 0, "0 failed"),
    ("a source that leans on its batch", {"src/b.cpp": "int b() { return Thing{}.n; }\n"}, 1,
     "src/b.cpp: does not compile on its own (lib)"),
    ("a generated header without its include",
     {"gen.h.in": "#pragma once\ninline int gen() { return Thing{}.n; }\n"}, 1,
     "build/generated/contract/lib/lib.commands.h (generated from src/lib/commands.json): does not compile on its own"),
]

# The cases share one build folder, as a user's edits do: one configure, and
# one precompiled prefix for the check, and each case rebuilds and checks
# what it changed. The first case checks every file of a fresh build.
failed = 0
with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    (root / "CMakeLists.txt").write_text(LISTS.format(tvl_cmake=TVL_CMAKE))
    build = root / "build"
    (build / ".cmake/api/v1/query").mkdir(parents=True)
    (build / ".cmake/api/v1/query/codemodel-v2").write_text("")
    for n, (label, changes, code, needle) in enumerate(CASES):
        files = dict(GOOD)
        files.update(changes)
        for rel, text in files.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            if not path.exists() or path.read_text() != text:
                path.write_text(text)
        if n == 0:
            subprocess.run(["cmake", "-S", str(root), "-B", str(build), "-G", "Ninja"], check=True, capture_output=True)
        built = subprocess.run(["cmake", "--build", str(build)], capture_output=True, text=True)
        if built.returncode != 0:
            print("FAIL " + label + ": the planted project did not build in batches")
            print(built.stdout, built.stderr)
            failed += 1
            continue
        out = subprocess.run([sys.executable, CHECK, str(build), "tarnsvale_local"], capture_output=True, text=True)
        if not verdict(label, out, code, needle):
            failed += 1
sys.exit(1 if failed else 0)
