#!/usr/bin/env python3
"""Checks that every command's described arguments and its handler agree.

  check_command_args.py <repository root>

For each command of each family's commands.json, the handler (found by name
in the family's sources) must read every argument the description gives it,
and must read no key the description lacks:
- a typed argument is read when its member (`.file_path`) is used in the
  handler, or in the family's code when the handler hands its arguments on;
- an argument read by hand is read when its key appears as a text in the
  family's code;
- an argument described as "ignored" is accepted and read by nothing;
- a key the handler reads itself (`call.req<T>("key")`, `call.opt<T>("key")`)
  must be described, since the dispatcher refuses any other.
Prints one line per fault and exits 1 when there is any.
"""
import json
import os
import re
import sys

READ = re.compile(r"\b(?:call|c)\s*\.\s*(?:req|opt)\s*<[^;]*?>\s*\(\s*\"([a-z0-9_]+)\"")


def snake(key):
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), key)


def family_sources(folder):
    out = {}
    for d, _, files in os.walk(folder):
        for f in files:
            if f.endswith((".cpp", ".h")):
                with open(os.path.join(d, f), encoding="utf-8") as fh:
                    out[os.path.join(d, f)] = fh.read()
    return out


def handler_body(text, name):
    """The parameter list and body of function `name` defined in `text`, or None."""
    short = name.rpartition("::")[2]
    for m in re.finditer(r"\b" + re.escape(short) + r"\s*\(", text):
        # A definition: the parameter list closes and a body opens.
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        params = text[m.end():i - 1]
        j = i
        while j < len(text) and text[j] in " \t\r\n":
            j += 1
        if j >= len(text) or text[j] != "{" or "Call" not in params:
            continue
        depth, k = 1, j + 1
        while k < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[k], 0)
            k += 1
        return params, text[j:k]
    return None


def check(root):
    faults = []
    src = os.path.join(root, "src")
    for d, _, files in sorted(os.walk(src)):
        if "commands.json" not in files:
            continue
        path = os.path.join(d, "commands.json")
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as f:
            desc = json.load(f)
        sources = family_sources(d)
        everything = "\n".join(sources.values())
        for stem, source in desc.get("sources", {}).items():
            own = sources.get(os.path.join(d, stem), "")
            for cmd in source["commands"]:
                found = handler_body(own, cmd["handler"])
                if found is None:
                    for text in sources.values():
                        found = handler_body(text, cmd["handler"])
                        if found:
                            break
                if found is None:
                    continue
                params, body = found
                args = cmd.get("args", {})
                described = {snake(k) for k in args} | {snake(a["alias"]) for a in args.values() if "alias" in a}
                for key in READ.findall(body):
                    if key not in described:
                        faults.append(f"{rel}: {cmd['name']} reads the key {key}, which its description lacks")
                typed_param = re.search(r"Args\s*&\s*(\w+)", params) if cmd.get("typed") else None
                for key, a in args.items():
                    if a.get("ignored"):
                        continue
                    member = snake(key)
                    if typed_param and a.get("typed") is not False:
                        name = typed_param.group(1)
                        used = re.search(r"\b" + name + r"\s*\.\s*" + member + r"\b", body)
                        handed_on = re.search(r"[(,]\s*" + name + r"\s*[,)]", body)
                        if used or (handed_on and re.search(r"\.\s*" + member + r"\b", everything)):
                            continue
                        faults.append(f"{rel}: {cmd['name']} never reads its argument {key}")
                    elif f'"{member}"' not in everything and f'"{key}"' not in everything:
                        faults.append(f"{rel}: {cmd['name']} never reads its argument {key}")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
