#!/usr/bin/env python3
"""Fails when a library of the project includes a header of another library
that it does not link (directly or through what it links), or links a
library of a folder listed below its own in src/folder_order.txt. Reads the
targets from CMake's file API reply in the build folder (the Makefile asks
for it before configuring). Prints every offending line.

Usage: check_link_includes.py BUILD [ROOT]   (ROOT defaults to the repository)
"""
import json
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CHECKED_TOPS = ("src", "packages", "tools")
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"}
SOURCE_SUFFIXES = {".cpp", ".cc", ".c"}
HEADER_SUFFIXES = {".h", ".hpp"}


def load_targets(build):
    reply = build / ".cmake" / "api" / "v1" / "reply"
    indexes = sorted(reply.glob("index-*.json")) if reply.is_dir() else []
    if not indexes:
        raise SystemExit(f"check_link_includes: no CMake file API reply in {reply}; configure with the query "
                         f"file .cmake/api/v1/query/codemodel-v2 in the build folder (make build writes it)")
    index = json.loads(indexes[-1].read_text())
    codemodel = next(r for r in index["objects"] if r["kind"] == "codemodel")
    model = json.loads((reply / codemodel["jsonFile"]).read_text())
    source_root = pathlib.Path(model["paths"]["source"])
    build_root = pathlib.Path(model["paths"]["build"]).resolve()
    targets = {}
    for config in model["configurations"][:1]:
        for ref in config["targets"]:
            data = json.loads((reply / ref["jsonFile"]).read_text())
            includes, defines = [], []
            for group in data.get("compileGroups", []):
                includes += [pathlib.Path(i["path"]) for i in group.get("includes", [])]
                defines += [d["define"] for d in group.get("defines", [])]
            # Generated sources (the unity build's batches) include the real
            # ones, which are listed too.
            every = [(source_root / s["path"]).resolve() for s in data.get("sources", [])]
            sources = [s for s in every if build_root not in s.parents]
            # A library's place is where its sources are, wherever the
            # CMakeLists that declares it sits.
            own = [s for s in sources if s.suffix in SOURCE_SUFFIXES and source_root.resolve() in s.parents]
            where = own[0].parent.relative_to(source_root.resolve()).as_posix() if own else data["paths"]["source"]
            targets[data["id"]] = {
                "name": data["name"],
                "type": data["type"],
                "dir": where,
                "sources": sources,
                "generated": [s for s in every if build_root in s.parents],
                "includes": includes,
                "defines": defines,
                "deps": [d["id"] for d in data.get("dependencies", [])],
            }
    return source_root, build_root, targets


def closure(targets, start):
    seen, todo = set(), [start]
    while todo:
        for dep in targets[todo.pop()]["deps"]:
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def owners_of(targets):
    """Header -> the targets that own it: listed among their sources, or
    beside a source of theirs with the same stem; otherwise every target
    with sources in that folder."""
    exact, by_folder = {}, {}
    for tid, t in targets.items():
        for s in t["sources"]:
            by_folder.setdefault(s.parent, set()).add(tid)
            if s.suffix in HEADER_SUFFIXES:
                exact.setdefault(s, set()).add(tid)
            elif s.suffix in SOURCE_SUFFIXES:
                for suffix in HEADER_SUFFIXES:
                    exact.setdefault(s.with_suffix(suffix), set()).add(tid)

    def owners(header):
        return exact.get(header) or by_folder.get(header.parent) or set()

    return owners


def folder_rank(root, order):
    def rank(path):
        try:
            rel = path.relative_to(root / "src").as_posix()
        except ValueError:
            return None
        best = None
        for i, name in enumerate(order):
            if rel == name or rel.startswith(name + "/"):
                if best is None or len(name) > len(order[best]):
                    best = i
        return best

    return rank


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    root = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else pathlib.Path(__file__).resolve().parent.parent
    source_root, _, targets = load_targets(build)
    owners = owners_of(targets)
    order_file = root / "src" / "folder_order.txt"
    order = []
    if order_file.exists():
        order = [l.strip() for l in order_file.read_text().splitlines() if l.strip() and not l.startswith("#")]
    rank = folder_rank(root, order)

    problems = []
    for tid, t in sorted(targets.items(), key=lambda kv: kv[1]["name"]):
        if t["type"] not in LIBRARY_TYPES or not t["dir"].startswith(CHECKED_TOPS):
            continue
        linked = closure(targets, tid) | {tid}
        own_rank = rank(source_root / t["dir"])
        for dep in sorted(targets[tid]["deps"]):
            dep_rank = rank(source_root / targets[dep]["dir"])
            if own_rank is not None and dep_rank is not None and dep_rank > own_rank:
                problems.append(f"{t['name']} links {targets[dep]['name']}, whose folder is below its own "
                                f"in src/folder_order.txt")
        files = [s for s in t["sources"] if s.suffix in SOURCE_SUFFIXES]
        files += [h for s in files for h in (s.with_suffix(x) for x in HEADER_SUFFIXES) if h.exists()]
        for path in sorted(set(files)):
            if not path.exists() or build in path.parents:
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                for base in [path.parent] + t["includes"]:
                    header = (base / m.group(1)).resolve()
                    if header.exists():
                        break
                else:
                    continue
                if build in header.parents or root not in header.parents:
                    continue
                own = owners(header)
                if own and not (own & linked):
                    names = ", ".join(sorted(targets[o]["name"] for o in own))
                    rel = path.relative_to(root)
                    problems.append(f"{rel}:{number}: {t['name']} includes {m.group(1)} of {names} "
                                    f"without linking it")
    for p in problems:
        print(p)
    if problems:
        print(f"link and include: {len(problems)} mismatch(es)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
