#!/usr/bin/env python3
"""Every command argument that names a file or folder is described as a path
in its family's commands.json: a string (or list of strings) whose name ends
in path, folder, dir, file or root (or their plurals) must have a path type
(path:USE, paths:USE, chosen_folder), so the generated reader checks it; or
name the use its handler checks it for ("path": USE with
"path_checked_by_handler": how); or say why it names nothing on this
computer ("not_a_path": why). Fails naming each argument that does neither;
then checks that a planted description is caught.

Usage: path_args_test.py SRC_ROOT"""
import json
import os
import re
import sys
import tempfile

PATH_LIKE = re.compile(r"(path|folder|dir|file|root)s?$", re.I)
USES = {"read", "write", "folder", "item", "move"}


def undescribed(src_root):
    misses = []
    for folder, _, files in os.walk(src_root):
        if "commands.json" not in files:
            continue
        rel = os.path.relpath(os.path.join(folder, "commands.json"), src_root)
        with open(os.path.join(folder, "commands.json"), encoding="utf-8") as f:
            desc = json.load(f)
        for source in desc.get("sources", {}).values():
            for cmd in source.get("commands", []):
                for key, arg in cmd.get("args", {}).items():
                    if arg.get("type") not in ("string", "string[]") or not PATH_LIKE.search(key):
                        continue
                    if arg.get("not_a_path"):
                        continue
                    if arg.get("path") in USES and arg.get("path_checked_by_handler"):
                        continue
                    misses.append(f"{rel}: {cmd['name']}.{key} is a plain {arg['type']}")
    return sorted(misses)


def main():
    src_root = sys.argv[1]
    misses = undescribed(src_root)
    for m in misses:
        print("NOT DESCRIBED AS A PATH", m)
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "features", "planted"))
        planted = {"sources": {"p.cpp": {"table": "p", "commands": [{"name": "p_scan", "args": {
            "sourceFolder": {"type": "string"}, "outDirs": {"type": "string[]"}, "name": {"type": "string"},
            "photo": {"type": "path:read"}, "remoteDir": {"type": "string", "not_a_path": "on the server"},
            "savePath": {"type": "string", "path": "elsewhere", "path_checked_by_handler": "x"}}}]}}}
        with open(os.path.join(tmp, "features", "planted", "commands.json"), "w") as f:
            json.dump(planted, f)
        caught = [m.split(": ", 1)[1] for m in undescribed(tmp)]
        expected = ["p_scan.outDirs is a plain string[]", "p_scan.savePath is a plain string",
                    "p_scan.sourceFolder is a plain string"]
        if caught != expected:
            print("the planted description was read as", caught)
            return 1
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
