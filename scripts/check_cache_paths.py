#!/usr/bin/env python3
"""Fails when a compile definition of any target names the checkout or the
build folder. Such a path is part of every compile of its target, so a clone
in another folder would miss the compiler cache for all of them; tests name
those paths relative to the build or the checkout instead
(tests/support/build_paths.h, tvl_test_starts in cmake/tvl.cmake). Reads the
targets from CMake's file API reply, as check_link_includes.py does.

Usage: check_cache_paths.py BUILD
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_link_includes import load_targets  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source_root, build_root, targets = load_targets(pathlib.Path(sys.argv[1]).resolve())
    roots = {str(source_root), str(source_root.resolve()), str(build_root)}
    problems = sorted({f"{t['name']}: {d}" for t in targets.values() for d in t["defines"]
                       if any(r in d for r in roots)})
    for p in problems:
        print(p)
    if problems:
        print(f"cache paths: {len(problems)} definition(s) name the checkout or the build folder")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
