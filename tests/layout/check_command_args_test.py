#!/usr/bin/env python3
"""Runs the described-arguments check on small planted families."""
import json
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]


def family(args, body, typed=True):
    desc = {"sources": {"a.cpp": {"table": "a", "commands": [
        {"name": "a_run", "kind": "async", "handler": "a_run", "args": args, "typed": typed, "result": "null"}]}}}
    params = "Call& call, const contract::a::ARunArgs& args" if typed else "Call& call"
    return desc, f"Result<Json> a_run({params}) {{\n{body}\n}}\n"


CASES = [
    # label, description args, handler body, typed, expected exit code, text the output must hold
    ("a read typed argument passes", {"filePath": {"type": "string"}}, "use(args.file_path); return Json();", True, 0, ""),
    ("an unread typed argument fails", {"filePath": {"type": "string"}, "localCopyDir": {"type": "string"}},
     "use(args.file_path); return Json();", True, 1, "a_run never reads its argument localCopyDir"),
    ("an argument handed on is read where it is used", {"filePath": {"type": "string"}},
     "return helper(call, args);\n}\nint helper2(X x) { return x.file_path.size();", True, 0, ""),
    ("an unread hand argument fails", {"dir": {"type": "string", "typed": False}}, "return Json();", True, 1,
     "a_run never reads its argument dir"),
    ("a hand read of a described key passes", {"dir": {"type": "string"}}, 'auto d = TRY(call.req<std::string>("dir"));',
     False, 0, ""),
    ("a hand read of an undescribed key fails", {}, 'auto d = TRY(call.opt<std::string>("local_copy_dir"));', False, 1,
     "a_run reads the key local_copy_dir, which its description lacks"),
    ("an alias counts as described", {"galleryId": {"type": "string", "alias": "gallery_id", "typed": False}},
     'auto g = TRY(call.opt<std::string>("gallery_id"));', False, 0, ""),
    ("an ignored argument passes", {"lowPriority": {"type": "bool", "optional": True, "ignored": True}},
     "return Json();", True, 0, ""),
]

failed = 0
for label, args, body, typed, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp) / "src" / "features" / "a"
        folder.mkdir(parents=True)
        desc, source = family(args, body, typed)
        (folder / "commands.json").write_text(json.dumps(desc))
        (folder / "a.cpp").write_text(source)
        run = subprocess.run([sys.executable, CHECK, tmp], capture_output=True, text=True)
        if run.returncode != code or needle not in run.stdout:
            print(f"FAIL {label}: exit {run.returncode}, output:\n{run.stdout}{run.stderr}")
            failed += 1
sys.exit(1 if failed else 0)
