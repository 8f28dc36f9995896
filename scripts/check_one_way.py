#!/usr/bin/env python3
"""Checks that src/ does each basic job one way: a file is put in place only
through platform/atomic_file (no rename( or renameat elsewhere), no thread
is detached, no result of a call is thrown away with (void), and no bare std::mutex is declared beside the data it guards
(the data goes into Guarded<T>; a lock that guards only an order of work is
named for it, "..._order"), and no descriptor is opened that a child would
inherit: open/openat, socket/socketpair and pipe2 name their CLOEXEC flag,
fopen's mode has "e", pipe( and std::fstream are not used (the platform
helpers read files), and no connection is accepted by hand
(platform::AcceptLoop takes them with Asio's accept, marked under a fork
barrier). The sites that remain are listed, each with its count and a
one-line reason, in one_way_allowed.txt; a new site fails, and so does an entry that names more sites than are left (lower it: the list
shrinks). Mutex and discard entries are exempt from that last rule only:
several hands move those sites at once, and a site handled elsewhere must
not fail here.

Usage: check_one_way.py ROOT [--allowed FILE]"""
import pathlib
import re
import sys

RULES = {
    "rename": (re.compile(r"\brename\s*\(|renameat"), "a rename outside platform/atomic_file"),
    "detach": (re.compile(r"\.\s*detach\s*\(\s*\)"), "a detached thread"),
    "mutex": (re.compile(r"\bstd::mutex\s+(?!\w*order_?\b)\w+\s*(?:[;{=]|\(\s*\))"),
              "bare std::mutex (keep the data in Guarded<T>, or name an order lock ..._order)"),
    # A cast to void of anything but a plain name (an unused parameter): a
    # Status or Result thrown away unread. Count, log or answer it instead.
    "discard": (re.compile(r"\(\s*void\s*\)\s*(?![\w.]+\s*[;,)])"),
                "discarded result ((void) of a call: handle the Status/Result, log or count its failure)"),
}
# Calls that open a descriptor: each found call counts when `leaks(call,
# args, code)` holds, i.e. when it does not ask for close-on-exec. A bare
# name (no "::") is taken for the system call only when its arguments look
# like one, so that a method or a variable of that name passes.
CALL = r"(?<![\w.>:])(::\s*|std::\s*)?\b(?:{})\s*\("


def names_flag(args, code, flag):
    if flag in args:
        return True
    # A flags constant of the file's own that carries the flag.
    for name in re.findall(r"\b[kK][A-Z]\w*", args):
        if re.search(r"\b" + re.escape(name) + r"\b\s*=[^;]*\b" + flag + r"\b", code):
            return True
    return False


def open_leaks(call, args, code):
    if not call.group(1) and "O_" not in args:
        return False
    return not names_flag(args, code, "O_CLOEXEC")


def socket_leaks(call, args, code):
    if not call.group(1) and "SOCK_" not in args and "AF_" not in args:
        return False
    return not names_flag(args, code, "SOCK_CLOEXEC")


def accept_leaks(call, args, code):
    return bool(call.group(1)) or "," in args


def pipe_leaks(call, args, code):
    return "pipe2" not in call.group(0) or not names_flag(args, code, "O_CLOEXEC")


def fopen_leaks(call, args, code):
    modes = re.findall(r'"((?:[^"\\\n]|\\.)*)"', args)
    return not modes or "e" not in modes[-1]


CALL_RULES = {
    "open": (re.compile(CALL.format("open|open64|openat|openat64")), open_leaks,
             "open without O_CLOEXEC (add it, or use UniqueFd::open / platform::read_whole_file)"),
    "socket": (re.compile(CALL.format("socket|socketpair")), socket_leaks,
               "socket without SOCK_CLOEXEC (add it, or use platform::open_socket)"),
    "accept": (re.compile(CALL.format("accept|accept4")), accept_leaks,
               "accept by hand (use platform::AcceptLoop)"),
    "pipe": (re.compile(CALL.format("pipe|pipe2")), pipe_leaks, "pipe without O_CLOEXEC (use pipe2(fds, O_CLOEXEC))"),
    "fopen": (re.compile(CALL.format("fopen|fopen64|freopen")), fopen_leaks,
              'fopen without "e" in its mode (close-on-exec)'),
}
RULES["fstream"] = (re.compile(r"\bstd::\s*(?:i|o)?fstream\b"),
                    "std::fstream, opened without O_CLOEXEC (use platform::read_whole_file or read_file_head)")
for _rule, (_pattern, _leaks, _text) in CALL_RULES.items():
    RULES[_rule] = (_pattern, _text)

# Entries the "lower it" rule does not hold to.
SHRINK_EXEMPT = {"mutex", "discard"}
# The helpers themselves.
EXEMPT = {"rename": re.compile(r"^src/platform/atomic_file\.[^/]+$"), "mutex": re.compile(r"^src/base/guarded\.h$")}
SUFFIXES = {".cpp", ".cc", ".h", ".hpp"}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def code_of(text: str) -> str:
    # Strings first, so that "//" inside one does not start a comment.
    return COMMENT.sub("", STRING.sub('""', text))


def blanked(text: str):
    """The text with comments blanked out, and with its strings blanked
    too, both as long as the text, so that a call found in the second has
    its arguments at the same place in the first."""
    quiet = STRING.sub(lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', text)
    kept, bare = list(text), list(quiet)
    for m in COMMENT.finditer(quiet):
        for i in range(m.start(), m.end()):
            if text[i] != "\n":
                kept[i] = bare[i] = " "
    return "".join(kept), "".join(bare)


def leaking_calls(rule: str, kept: str, bare: str) -> int:
    """The calls of `rule` that leak, in the two texts blanked() gives."""
    pattern, leaks, _ = CALL_RULES[rule]
    count = 0
    for call in pattern.finditer(bare):
        depth, end = 1, call.end()
        while end < len(bare) and depth:
            depth += {"(": 1, ")": -1}.get(bare[end], 0)
            end += 1
        if leaks(call, kept[call.end():end - 1], bare):
            count += 1
    return count


def read_allowed(path: pathlib.Path):
    allowed, problems = {}, []
    for n, line in enumerate(path.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 3)
        if len(parts) < 4 or parts[0] not in RULES or not parts[2].isdigit() or not parts[3].strip():
            problems.append(f"{path.name}:{n}: expected 'RULE PATH COUNT REASON': {line}")
            continue
        allowed[(parts[0], parts[1])] = int(parts[2])
    return allowed, problems


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = pathlib.Path(argv[1])
    allowed_file = pathlib.Path(__file__).with_name("one_way_allowed.txt")
    if len(argv) >= 4 and argv[2] == "--allowed":
        allowed_file = pathlib.Path(argv[3])
    allowed, problems = read_allowed(allowed_file)
    found = {}
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        text = path.read_text(errors="replace")
        code = code_of(text)
        kept, bare = blanked(text)
        for rule, (pattern, _) in RULES.items():
            if rule in EXEMPT and EXEMPT[rule].match(rel):
                continue
            count = leaking_calls(rule, kept, bare) if rule in CALL_RULES else len(pattern.findall(code))
            if count:
                found[(rule, rel)] = count
    for (rule, rel), count in sorted(found.items()):
        limit = allowed.get((rule, rel), 0)
        if count > limit:
            problems.append(f"{rel}: {count - limit} new {RULES[rule][1]} ({rule}); use the shared helper")
    for (rule, rel), limit in sorted(allowed.items()):
        count = found.get((rule, rel), 0)
        if count < limit and rule not in SHRINK_EXEMPT:
            problems.append(f"{allowed_file.name}: {rule} {rel} allows {limit}, {count} left: lower it")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
