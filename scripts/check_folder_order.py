#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of a folder listed below its
own in src/folder_order.txt (which would let a lower folder call up, or
close a cycle between folders). Prints every offending line.

Usage: check_folder_order.py [ROOT]   (ROOT defaults to the repository)
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(rel, order):
    """The longest listed folder that holds `rel` (a path under src/)."""
    best = None
    for name in order:
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    order = [
        line.strip()
        for line in (src / "folder_order.txt").read_text().splitlines()
        if line.strip() and not line.startswith("#")
    ]
    rank = {name: i for i, name in enumerate(order)}
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        own = folder_of(rel, order)
        if own is None:
            if "/" in rel:
                problems.append(f"src/{rel}: its folder is not in src/folder_order.txt")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = folder_of(m.group(1), order)
            if target is not None and rank[target] > rank[own]:
                problems.append(f"src/{rel}:{number}: {own} may not include {target}: {line.strip()}")
    for p in problems:
        print(p)
    if problems:
        print(f"folder order: {len(problems)} include(s) against src/folder_order.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
