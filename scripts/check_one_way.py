#!/usr/bin/env python3
"""Checks that src/ does each basic job one way: a file is put in place only
through platform/atomic_file (no rename( or renameat elsewhere), no thread
is detached, no result of a call is thrown away with (void), and no bare std::mutex is declared beside the data it guards
(the data goes into Guarded<T>; a lock that guards only an order of work is
named for it, "..._order"), and no descriptor is opened that a child would
inherit. A call that makes a descriptor names its close-on-exec flag:
open/openat (O_CLOEXEC), socket/socketpair (SOCK_CLOEXEC), pipe2, dup3,
mkostemp/mkostemps (O_CLOEXEC), fcntl's F_DUPFD_CLOEXEC (never F_DUPFD),
epoll_create1 (EPOLL_CLOEXEC), eventfd (EFD_CLOEXEC), memfd_create
(MFD_CLOEXEC), inotify_init1 (IN_CLOEXEC), timerfd_create (TFD_CLOEXEC),
signalfd (SFD_CLOEXEC); fopen's mode has "e"; the forms that cannot take
the flag (pipe, dup, dup2, creat, mkstemp, mkstemps, epoll_create,
inotify_init, tmpfile, std::fstream) are not used (the platform helpers
read files); and no connection is accepted by hand (platform::AcceptLoop
takes them with Asio's accept, marked under a fork barrier).
What a script cannot tell apart, it refuses rather than guesses: a flag
held in a variable or a parameter (name the flag in the call, or in a k...
constant of the same file), and a function of the program that bears a
system call's name and takes as many arguments, called without a qualifier
or an object (a member called from inside its class; call it through
this-> or name it otherwise). A declaration of such a function passes.
It cannot see a descriptor made through syscall(), inside a library, or
marked by a later fcntl(F_SETFD) (too late: a fork between the two calls
inherits it); the spawn helper's marking of every descriptor above 2 at
exec covers those.
The sites that remain are listed, each with its count and a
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
# name (no "::") is taken for the system call when it is called (not
# declared) with as many arguments as the system call takes, so that a
# method, a variable or a function of another arity passes.
CALL = r"(?<![\w.>:])(::\s*|std::\s*)?\b({})\s*\("


def names_flag(args, code, flag):
    if re.search(r"\b" + flag + r"\b", args):
        return True
    # A flags constant of the file's own that carries the flag.
    for name in re.findall(r"\b[kK][A-Z]\w*", args):
        if re.search(r"\b" + re.escape(name) + r"\b\s*=[^;]*\b" + flag + r"\b", code):
            return True
    return False


def always(call, args, code):
    return True


def without(flag):
    return lambda call, args, code: not names_flag(args, code, flag)


def fcntl_leaks(call, args, code):
    return re.search(r"\bF_DUPFD\b", args) is not None


def fopen_leaks(call, args, code):
    modes = re.findall(r'"((?:[^"\\\n]|\\.)*)"', args)
    return not modes or "e" not in modes[-1]


# rule: (names with the argument counts a call of each takes, leaks, text)
CALL_RULES = {
    "open": ({"open": (2, 3), "open64": (2, 3), "openat": (3, 4), "openat64": (3, 4)}, without("O_CLOEXEC"),
             "open without O_CLOEXEC (add it, or use UniqueFd::open / platform::read_whole_file)"),
    "creat": ({"creat": (2,), "creat64": (2,)}, always,
              "creat, which cannot ask for close-on-exec (open with O_CREAT | O_TRUNC | O_CLOEXEC)"),
    "socket": ({"socket": (3,), "socketpair": (4,)}, without("SOCK_CLOEXEC"),
               "socket without SOCK_CLOEXEC (add it, or use platform::open_socket)"),
    "accept": ({"accept": (3,), "accept4": (4,)}, always, "accept by hand (use platform::AcceptLoop)"),
    "pipe": ({"pipe": (1,), "pipe2": (2,)}, lambda call, args, code: call.group(2) == "pipe" or
             not names_flag(args, code, "O_CLOEXEC"), "pipe without O_CLOEXEC (use pipe2(fds, O_CLOEXEC))"),
    "dup": ({"dup": (1,), "dup2": (2,)}, always,
            "dup or dup2, whose copy a child inherits (fcntl(fd, F_DUPFD_CLOEXEC, 0) or dup3(a, b, O_CLOEXEC))"),
    "dup3": ({"dup3": (3,)}, without("O_CLOEXEC"), "dup3 without O_CLOEXEC"),
    "fcntl": ({"fcntl": (2, 3)}, fcntl_leaks, "fcntl F_DUPFD, whose copy a child inherits (use F_DUPFD_CLOEXEC)"),
    "mkstemp": ({"mkstemp": (1,), "mkstemp64": (1,), "mkstemps": (2,), "tmpfile": (0,)}, always,
                "mkstemp or tmpfile, which cannot ask for close-on-exec (use platform/atomic_file, or mkostemp with "
                "O_CLOEXEC)"),
    "mkostemp": ({"mkostemp": (2,), "mkostemp64": (2,), "mkostemps": (3,)}, without("O_CLOEXEC"),
                 "mkostemp without O_CLOEXEC"),
    "epoll": ({"epoll_create": (1,)}, always,
              "epoll_create, which cannot ask for close-on-exec (use epoll_create1(EPOLL_CLOEXEC))"),
    "epoll_create1": ({"epoll_create1": (1,)}, without("EPOLL_CLOEXEC"), "epoll_create1 without EPOLL_CLOEXEC"),
    "eventfd": ({"eventfd": (2,)}, without("EFD_CLOEXEC"), "eventfd without EFD_CLOEXEC"),
    "memfd": ({"memfd_create": (2,)}, without("MFD_CLOEXEC"), "memfd_create without MFD_CLOEXEC"),
    "inotify": ({"inotify_init": (0,)}, always,
                "inotify_init, which cannot ask for close-on-exec (use inotify_init1(IN_CLOEXEC))"),
    "inotify_init1": ({"inotify_init1": (1,)}, without("IN_CLOEXEC"), "inotify_init1 without IN_CLOEXEC"),
    "timerfd": ({"timerfd_create": (2,)}, without("TFD_CLOEXEC"), "timerfd_create without TFD_CLOEXEC"),
    "signalfd": ({"signalfd": (3,)}, without("SFD_CLOEXEC"), "signalfd without SFD_CLOEXEC"),
    "fopen": ({"fopen": (2,), "fopen64": (2,), "freopen": (3,)}, fopen_leaks,
              'fopen without "e" in its mode (close-on-exec)'),
}
RULES["fstream"] = (re.compile(r"\bstd::\s*(?:i|o)?fstream\b"),
                    "std::fstream, opened without O_CLOEXEC (use platform::read_whole_file or read_file_head)")
CALL_PATTERNS = {rule: re.compile(CALL.format("|".join(sorted(names, key=len, reverse=True))))
                 for rule, (names, _, _) in CALL_RULES.items()}
# Every call rule's names in one pattern, so that a file is read once for all.
RULE_OF_NAME = {name: rule for rule, (names, _, _) in CALL_RULES.items() for name in names}
ANY_CALL = re.compile(CALL.format("|".join(sorted(RULE_OF_NAME, key=len, reverse=True))))
for _rule, (_names, _leaks, _text) in CALL_RULES.items():
    RULES[_rule] = (CALL_PATTERNS[_rule], _text)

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


# What ends the code before a call: a name there (not one of these words) is
# the type of a declaration; ">", "*" and "&" after a name end a type too.
NOT_A_TYPE = {"return", "co_return", "co_await", "case", "else", "do", "throw", "new", "delete", "sizeof"}


def declared(bare: str, start: int) -> bool:
    before = bare[max(0, start - 200):start].rstrip()
    word = re.search(r"([A-Za-z_]\w*)$", before)
    if word:
        return word.group(1) not in NOT_A_TYPE
    return before.endswith((">", "*", "&")) and not before.endswith(("->", "&&"))


def argument_count(args: str) -> int:
    if not args.strip():
        return 0
    depth, count = 0, 1
    for c in args:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            count += 1
    return count


def leaking_calls(kept: str, bare: str) -> dict:
    """The calls that leak, counted by rule, in the two texts blanked()
    gives."""
    counts = {}
    for call in ANY_CALL.finditer(bare):
        rule = RULE_OF_NAME[call.group(2)]
        names, leaks, _ = CALL_RULES[rule]
        depth, end = 1, call.end()
        while end < len(bare) and depth:
            depth += {"(": 1, ")": -1}.get(bare[end], 0)
            end += 1
        if not call.group(1):
            if declared(bare, call.start()) or argument_count(bare[call.end():end - 1]) not in names[call.group(2)]:
                continue
        if leaks(call, kept[call.end():end - 1], bare):
            counts[rule] = counts.get(rule, 0) + 1
    return counts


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
        calls = leaking_calls(*blanked(text))
        for rule, (pattern, _) in RULES.items():
            if rule in EXEMPT and EXEMPT[rule].match(rel):
                continue
            count = calls.get(rule, 0) if rule in CALL_RULES else len(pattern.findall(code))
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
