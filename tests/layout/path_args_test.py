#!/usr/bin/env python3
"""Every command argument that names a file or folder is described as a path
in its family's commands.json: a string (or list of strings) whose name ends
in path, folder, dir, file or root (or their plurals) must have a path type
(path:USE, paths:USE, chosen_folder), so the generated reader checks it; or
name the use its handler checks it for ("path": USE with
"path_checked_by_handler": how); or say why it names nothing on this
computer ("not_a_path": why). Fails naming each argument that does neither;
then checks that a planted description is caught.

Every argument a handler checks itself is driven with a path outside the
asset scope by the table of tests/features/browse/path_rules_test.cpp
("HandlerChecked..."): fails naming each one the table leaves out. The one
use that keeps to no scope ("unscoped_open") is only for the commands
through which the user reaches and opens a folder.

Usage: path_args_test.py SRC_ROOT"""
import json
import os
import re
import sys
import tempfile

PATH_LIKE = re.compile(r"(path|folder|dir|file|root)s?$", re.I)
USES = {"read", "write", "folder", "item", "move", "unscoped_open"}
UNSCOPED_OPENERS = {"browse_list_directory.path", "browse_list_photos.folder"}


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


def descriptions(src_root):
    for folder, _, files in os.walk(src_root):
        if "commands.json" not in files:
            continue
        with open(os.path.join(folder, "commands.json"), encoding="utf-8") as f:
            desc = json.load(f)
        for source in desc.get("sources", {}).values():
            for cmd in source.get("commands", []):
                for key, arg in cmd.get("args", {}).items():
                    yield cmd["name"], key, arg


def handler_checked(src_root):
    return sorted({f"{c}.{k}" for c, k, a in descriptions(src_root) if a.get("path_checked_by_handler")})


def unscoped(src_root):
    return sorted({f"{c}.{k}" for c, k, a in descriptions(src_root)
                   if a.get("type") in ("path:unscoped_open", "paths:unscoped_open")
                   or a.get("path") == "unscoped_open"})


def driven(test_source):
    with open(test_source, encoding="utf-8") as f:
        text = f.read()
    start = text.index("HandlerCheckedArgumentsKeepAnUnopenedFolderOut")
    body = text[start:text.index("\nTEST", start)]
    return {f"{c}.{k}" for c, k in re.findall(r'\{"([a-z0-9_]+)",\s*"([A-Za-z0-9]+)",', body)}


def main():
    src_root = sys.argv[1]
    misses = undescribed(src_root)
    for m in misses:
        print("NOT DESCRIBED AS A PATH", m)
    table = os.path.join(src_root, "..", "tests", "features", "browse", "path_rules_test.cpp")
    left_out = [a for a in handler_checked(src_root) if a not in driven(table)]
    for a in left_out:
        print("CHECKED BY ITS HANDLER BUT NOT DRIVEN WITH AN OUTSIDE PATH", a)
    stray = [a for a in unscoped(src_root) if a not in UNSCOPED_OPENERS]
    for a in stray:
        print("KEEPS TO NO SCOPE BUT OPENS NOTHING", a)
    misses += left_out + stray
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
        planted_left_out = [a for a in handler_checked(tmp) if a not in driven(table)]
        if planted_left_out != ["p_scan.savePath"]:
            print("the planted handler-checked argument was read as", planted_left_out)
            return 1
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
