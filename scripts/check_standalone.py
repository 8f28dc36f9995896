#!/usr/bin/env python3
"""Fails when a source of the program or of its desktop module, or a header
the build generates for them, does not compile on its own. The test build
compiles each library's sources in batches (cmake/tvl.cmake), where a file
may lean on what an earlier file of its batch included; make run and make
package compile file by file. This runs a syntax-only pass of each batched
source alone, and of each generated header alone, with its target's flags,
in parallel. Prints each file that fails with the compiler's first lines.

A file passes again without being compiled while its batch's object (for a
header: every object of its target) is older than the last pass, since any
change to what the file includes rebuilds that object.

Usage: check_standalone.py [--headers-only] BUILD [TARGET...]   (default: tarnsvale_local tvl_desktop)
--headers-only checks the generated headers alone: the sources take about
a quarter of an hour of one core, more than a two-core test run can spare.
"""
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_link_includes import closure, load_targets  # noqa: E402

BATCH_MEMBER = re.compile(r'^#include "([^"]+\.cpp)"$', re.M)
# Flags of a compile that write something; a syntax-only pass writes nothing.
OUTPUT_FLAGS = {"-o", "-MT", "-MF", "-MQ"}
DROPPED_FLAGS = {"-MD", "-MMD", "-c", "-Winvalid-pch"}
PCH_SUFFIXES = ("cmake_pch.hxx",)
DEFAULT_ROOTS = ("tarnsvale_local", "tvl_desktop")
SHOWN_LINES = 12
# Parsed once per flag set instead of once per file: most of a file's parse
# is these. A file that uses one of them without including it is not caught.
PREFIX_TEXT = "#include <nlohmann/json.hpp>\n#include <fmt/format.h>\n"


def syntax_command(command, source):
    """The compile of `command` as a syntax-only pass, without its own
    source; the caller appends what to read."""
    words, out, skip = shlex.split(command), [], False
    for i, w in enumerate(words):
        if skip:
            skip = False
        elif w in OUTPUT_FLAGS:
            skip = True
        elif w == "-include" and i + 1 < len(words) and words[i + 1].endswith(PCH_SUFFIXES):
            # The test build's shared precompiled header would hide what a
            # file forgot to include.
            skip = True
        elif w in DROPPED_FLAGS or w == str(source):
            continue
        else:
            out.append(w)
    return out + ["-fsyntax-only"]


def object_of(entry):
    words = shlex.split(entry["command"])
    return pathlib.Path(entry["directory"], words[words.index("-o") + 1]).resolve()


def jobs_of(build, roots):
    source_root, _, targets = load_targets(build)
    by_name = {t["name"]: tid for tid, t in targets.items()}
    missing = [r for r in roots if r not in by_name]
    if missing:
        raise SystemExit(f"check_standalone: no target {', '.join(missing)} in {build}")
    chosen = set()
    for r in roots:
        chosen |= closure(targets, by_name[r]) | {by_name[r]}
    commands = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        commands[pathlib.Path(entry["directory"], entry["file"]).resolve()] = entry
    jobs = []
    for tid in sorted(chosen, key=lambda t: targets[t]["name"]):
        t = targets[tid]
        compiled = [s for s in t["generated"] + t["sources"] if s in commands]
        if not compiled:
            continue
        objects = [object_of(commands[s]) for s in compiled]
        for batch in (s for s in t["generated"] if s.name.startswith("batch_") and s in commands):
            entry = commands[batch]
            base = syntax_command(entry["command"], batch)
            obj = object_of(entry)
            # The first member of a batch is compiled alone by the build itself.
            for member in BATCH_MEMBER.findall(batch.read_text())[1:]:
                source = (batch.parent / member).resolve()
                jobs.append({"file": source, "argv": base + [str(source)], "dir": entry["directory"],
                             "stdin": None, "inputs": [source, obj], "target": t["name"]})
        entry = commands[compiled[0]]
        base = syntax_command(entry["command"], compiled[0])
        for header in (s for s in t["generated"] if s.suffix == ".h"):
            # Through stdin: a header read as the main file warns of its #pragma once.
            jobs.append({"file": header, "argv": base + ["-x", "c++", "-"], "dir": entry["directory"],
                         "stdin": f'#include "{header}"\n', "inputs": [header] + objects, "target": t["name"]})
    return source_root, jobs


def flag_set(argv):
    """The flags a precompiled header must share with its users: all but
    the include folders, warnings, prefix maps and what is read."""
    out, skip = [], False
    for w in argv[1:]:
        if skip:
            skip = False
        elif w in ("-I", "-isystem"):
            skip = True
        elif not w.startswith(("-I", "-isystem", "-W", "-fmacro-prefix-map", "/")) and w != "-":
            out.append(w)
    return [w for w in out if w not in ("-x", "c++")]


def with_prefix(stamps, jobs, workers):
    """Gives each job the precompiled third-party prefix of its flag set.
    GCC ignores one that does not match and reads the headers instead, so
    a stale one costs time, never a wrong verdict."""
    groups = {}
    for job in jobs:
        flags = flag_set(job["argv"])
        key = hashlib.sha256("\0".join([job["argv"][0]] + flags).encode()).hexdigest()[:16]
        groups.setdefault(key, (job["argv"][0], flags, []))[2].append(job)
    folder = stamps / "prefix"
    folder.mkdir(exist_ok=True)
    todo = []
    for key, (compiler, flags, members) in groups.items():
        header = folder / f"{key}.h"
        if not header.exists() or header.read_text() != PREFIX_TEXT:
            header.write_text(PREFIX_TEXT)
        pch = folder / f"{key}.h.gch"
        if not pch.exists() or pch.stat().st_mtime_ns < header.stat().st_mtime_ns:
            todo.append([compiler] + [f for f in flags if f != "-fsyntax-only"] + ["-x", "c++-header", str(header),
                                                                                   "-o", str(pch)])
        for job in members:
            job["argv"] = job["argv"][:1] + ["-include", str(header)] + job["argv"][1:]
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(lambda argv: subprocess.run(argv, capture_output=True), todo))


def stamp_of(stamps, job):
    key = hashlib.sha256(("\0".join(job["argv"]) + "\0" + str(job["file"])).encode()).hexdigest()
    return stamps / key[:32]


def up_to_date(stamp, job):
    try:
        done = stamp.stat().st_mtime_ns
        return all(p.stat().st_mtime_ns < done for p in job["inputs"])
    except FileNotFoundError:
        return False


def run(job):
    out = subprocess.run(job["argv"], cwd=job["dir"], input=job["stdin"], capture_output=True, text=True)
    return out.returncode, out.stderr


def describe(source_root, build, path):
    """The file as the user knows it; a generated header with the
    description it comes from."""
    for base in (build, source_root.resolve()):
        try:
            rel = path.relative_to(base)
        except ValueError:
            continue
        parts = rel.parts
        if base == build and parts[:2] == ("generated", "contract"):
            desc = pathlib.Path("src", *parts[2:-1], "commands.json")
            return f"{build.name}/{rel.as_posix()} (generated from {desc.as_posix()})"
        return rel.as_posix() if base != build else f"{build.name}/{rel.as_posix()}"
    return str(path)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    args = sys.argv[1:]
    headers_only = "--headers-only" in args
    args = [a for a in args if a != "--headers-only"]
    if not args:
        print(__doc__)
        return 2
    build = pathlib.Path(args[0]).resolve()
    roots = args[1:] or list(DEFAULT_ROOTS)
    source_root, jobs = jobs_of(build, roots)
    if headers_only:
        jobs = [j for j in jobs if j["file"].suffix == ".h"]
    stamps = build / "standalone-check"
    stamps.mkdir(exist_ok=True)
    for job in jobs:
        job["stamp"] = stamp_of(stamps, job)
    todo = [j for j in jobs if not up_to_date(j["stamp"], j)]
    failures = []
    workers = int(os.environ.get("TVL_STANDALONE_JOBS", "0")) or len(os.sched_getaffinity(0))
    if todo:
        with_prefix(stamps, todo, workers)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for job, (code, err) in zip(todo, pool.map(run, todo)):
            if code == 0:
                job["stamp"].touch()
            else:
                failures.append((job, err))
    for job, err in sorted(failures, key=lambda f: str(f[0]["file"])):
        print(f"{describe(source_root, build, job['file'])}: does not compile on its own ({job['target']})")
        for line in err.splitlines()[:SHOWN_LINES]:
            print("    " + line)
    print(f"standalone compile: {len(jobs)} file(s), {len(todo)} compiled, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
