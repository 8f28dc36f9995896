#!/usr/bin/env python3
"""Fails when a program or Python module is used that the installation does
not bring. Two lists: scripts/apt-packages.txt holds what building,
packaging and running the program need (make run and make package install it
alone), scripts/apt-packages-test.txt what only the tests need (make test
installs both).

A program that a test, benchmark or script calls, or a module it imports,
must come from a package of either list or from a package every Debian
system has (essential or of required priority): it finds the programs named
in shell scripts, CMake test commands, absolute paths, the exec and spawn
calls of the browser tests and popen/system in C++; and the modules imported
by Python files and by Python snippets inside other files.

A program that make run or make package runs (the Makefile's recipes of
those targets, the scripts they call, the programs CMake's configure of the
user's build requires) or that the running program starts must come from the
first list alone, or from a package every Debian system has. Each list's
names are checked to be in one list only. Prints every miss.

Usage: check_test_tools.py [ROOT]   (ROOT defaults to the repository)
"""
import ast
import pathlib
import re
import shutil
import subprocess
import sys

SCANNED = ("tests", "e2e", "bench", "fuzz", "scripts", "tools", ".ci")
SKIP_PARTS = {"node_modules", "__pycache__", ".git"}
# Debian's own interpreter: the tests call it by full path, so that its
# packaged modules are the ones imported (a PATH may lead to another one).
PYTHON = "/usr/bin/python3"

SHELL_WORDS = set("""
if then else elif fi do done while until for in case esac function select time coproc
break continue return exit export local readonly declare typeset unset shift set trap
eval exec source . true false test echo printf read cd pwd wait kill command type
hash getopts let ulimit umask alias unalias mapfile readarray builtin caller enable
help history jobs disown suspend times shopt bind compgen complete dirs popd pushd
logout fc fg bg
""".split())
WRAPPERS = {"sudo", "exec", "time", "env", "nice", "!", "then", "else", "do", "if", "elif", "while", "until",
            "command", "nohup", "stdbuf"}

ABSOLUTE = re.compile(r"[\"'\s(=](/(?:usr/)?s?bin/[A-Za-z0-9_.+-]+)")
JS_EXEC = re.compile(r"\b(?:execFileSync|execFile|spawnSync|spawn|execSync)\(\s*[\"'`]([^\"'`\s]+)")
CPP_SHELL = re.compile(r"\b(?:popen|system)\(\s*\"([A-Za-z0-9_./+-]+)")
CMAKE_TEST = re.compile(r"\badd_test\(\s*NAME\s+\S+\s+COMMAND\s+([A-Za-z0-9_./+-]+)")
CMAKE_TARGET = re.compile(r"\badd_(?:executable|library)\(\s*([A-Za-z0-9_]+)")
BUILD_LIST = "scripts/apt-packages.txt"
TEST_LIST = "scripts/apt-packages-test.txt"
# What make run and make package go through: the Makefile's targets, the
# scripts they call, the CMake files of the user's build (the tests' are
# left out of it), and what its configure and build run without a name in
# those files (the generator, the compiler, pkg-config, npm for the interface).
USER_TARGETS = ("deps", "ui", "build", "run", "package")
USER_SCRIPTS = ("scripts/install-deps.sh", "scripts/fetch-onnxruntime.sh", "scripts/fetch-speech-vocab.sh",
                "scripts/package-deb.sh")
USER_CMAKE = ("cmake", "src", "packaging", "packages", "tools")
USER_BUILD_PROGRAMS = ("cmake", "ninja", "g++", "gcc", "make", "pkg-config", "node", "npm")
REQUIRED_PROGRAM = re.compile(r"\bfind_program\(\s*\w+\s+(?:NAMES\s+)?([A-Za-z0-9_.+-]+)[^)]*\bREQUIRED\b")
PROGRAM_ON_PATH = re.compile(r"\bprogram_on_path\(\s*\"([A-Za-z0-9_.+-]+)\"")
# Files a script writes there, not programs it calls.
WRITTEN = {"/usr/sbin/policy-rc.d"}
# A file that says so is a maintainer's tool run by hand, never by the suite.
BY_HAND = "not called by the suite"
DEBIAN_PATH = "/usr/bin:/bin:/usr/sbin:/sbin"
PY_FROM = re.compile(r"^\s*from\s+([A-Za-z_]\w*)[\w.]*\s+import\s", re.M)
PY_IMPORT = re.compile(r"^\s*import\s+([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*)\s*$", re.M)
HEREDOC = re.compile(r"<<-?\s*['\"]?(\w+)['\"]?")


def scanned_files(root):
    for top in SCANNED:
        base = root / top
        if not base.exists():
            continue
        for path in sorted(base.rglob("*")):
            if path.is_file() and not SKIP_PARTS & set(path.parts):
                yield path


SHELL_FUNCTION = re.compile(r"^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)", re.M)


def shell_commands(text):
    """Command words of a shell script: the first word of each simple
    command, past wrappers and variable assignments."""
    functions = set(SHELL_FUNCTION.findall(text))
    words = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        here = HEREDOC.search(line)
        if here:
            end = here.group(1)
            while i < len(lines) and lines[i].strip() != end:
                i += 1
            i += 1
        line = re.sub(r"(^|\s)#.*$", "", line)
        line = re.sub(r"\b[A-Za-z_]\w*\+?=\([^)]*\)", "", line)
        line = re.sub(r"\(\(.*?\)\)", "", line)
        line = re.sub(r"'[^']*'", "''", line)
        line = re.sub(r'"(?:[^"\\]|\\.)*"', lambda m: m.group(0) if "$(" in m.group(0) else '""', line)
        for segment in re.split(r"\|\||&&|[;|&`]|\$\(|\(|\)|\{|\}", line):
            tokens = segment.split()
            while tokens and (tokens[0] in WRAPPERS or re.match(r"^[A-Za-z_]\w*=", tokens[0])
                              or tokens[0].startswith("-")):
                tokens.pop(0)
            if not tokens:
                continue
            word = tokens[0]
            if re.fullmatch(r"[a-z][a-z0-9_.+-]*", word) and word not in SHELL_WORDS and word not in functions:
                words.append(word)
    return words


def python_modules(path, text):
    if path.suffix == ".py":
        try:
            tree = ast.parse(text)
        except SyntaxError:
            return set()
        mods = set()
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                mods |= {a.name.split(".")[0] for a in node.names}
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                mods.add(node.module.split(".")[0])
        return mods
    if "python" not in text:
        return set()
    mods = set(PY_FROM.findall(text))
    for group in PY_IMPORT.findall(text):
        mods |= {m.strip() for m in group.split(",")}
    return mods


def find_uses(root):
    programs, modules, targets, shell_functions = {}, {}, set(), set()
    for path in scanned_files(root):
        rel = path.relative_to(root).as_posix()
        try:
            text = path.read_text()
        except (UnicodeDecodeError, OSError):
            continue
        if BY_HAND in text and path.suffix == ".py":
            continue
        found = set(ABSOLUTE.findall(text))
        if path.suffix in (".mjs", ".js", ".ts"):
            found |= set(JS_EXEC.findall(text))
        if path.suffix in (".cpp", ".h", ".cc"):
            found |= set(CPP_SHELL.findall(text))
        if path.name == "CMakeLists.txt":
            found |= {w for w in CMAKE_TEST.findall(text) if not w.startswith("$")}
            targets |= set(CMAKE_TARGET.findall(text))
        if path.suffix == ".sh" or path.name == "run" or text.startswith("#!/usr/bin/env bash"):
            found |= set(shell_commands(text))
            shell_functions |= set(SHELL_FUNCTION.findall(text))
        for program in found:
            programs.setdefault(program, set()).add(rel)
        local = {p.stem for p in path.parent.glob("*.py")}
        for module in python_modules(path, text) - local:
            modules.setdefault(module, set()).add(rel)
    # A shell function of a file the script sources is no program either.
    for name in targets | shell_functions:
        programs.pop(name, None)
    return programs, modules


class Packages:
    """The owning packages of many files from one dpkg call; a merged /usr
    lists a file under /bin or /usr/bin, so both spellings are asked."""

    def __init__(self, files):
        asked = set()
        for f in files:
            p = pathlib.Path(f)
            asked |= {str(p), str(p.resolve())}
            if str(p).startswith("/usr/"):
                asked.add(str(p)[4:])
            elif str(p).startswith(("/bin/", "/sbin/", "/lib/")):
                asked.add("/usr" + str(p))
        out = subprocess.run(["dpkg", "-S", *sorted(asked)], capture_output=True, text=True)
        self.owner = {}
        for line in out.stdout.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            package, path = line.split(": ", 1)
            self.owner[path.strip()] = package.split(":")[0].strip()

    def of(self, file):
        p = pathlib.Path(file)
        for name in (str(p), str(p.resolve()), str(p)[4:] if str(p).startswith("/usr/") else "/usr" + str(p)):
            if name in self.owner:
                return self.owner[name]
        return None


def base_system(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Essential} ${Priority}", package], capture_output=True,
                         text=True)
    return out.returncode == 0 and (out.stdout.startswith("yes") or out.stdout.split()[-1:] == ["required"])


def module_file(name, search_path):
    """Where Debian's interpreter would find module `name` (a package folder,
    a source file or an extension), looked up without importing it."""
    for folder in filter(None, search_path):
        base = pathlib.Path(folder)
        if (base / name / "__init__.py").exists() or (base / name).is_dir():
            return str(base / name)
        if (base / f"{name}.py").exists():
            return str(base / f"{name}.py")
        extensions = sorted(base.glob(f"{name}.*.so")) if base.is_dir() else []
        if extensions:
            return str(extensions[0])
    return None


def direct_dependencies(packages):
    """What the listed packages depend on directly: installing a
    metapackage (imagemagick) installs the package that holds the program."""
    out = subprocess.run(["apt-cache", "depends", "--important", *sorted(packages)], capture_output=True, text=True)
    return set(re.findall(r"^\s+\|?(?:Pre)?Depends:\s+<?([a-z0-9.+-]+)", out.stdout, re.M))


def read_list(path):
    names = {line.split("#")[0].strip() for line in path.read_text().splitlines()}
    names.discard("")
    return names


def makefile_recipes(text, targets):
    """The recipe lines of the Makefile's rules for `targets` (target-specific
    variable lines are no rules)."""
    lines, current = [], None
    for line in text.splitlines():
        if line.startswith("\t"):
            if current in targets:
                # A make variable stands for a word of its own.
                lines.append(re.sub(r"\$\([A-Z_]+\)", "X", line[1:].lstrip("@-")))
            continue
        rule = re.match(r"^([A-Za-z_-]+)\s*:(?!=)(.*)$", line)
        if rule and not re.match(r"\s*[A-Z_]+\s*[?:+]?=", rule.group(2)):
            current = rule.group(1)
        elif line.strip() and not line.startswith("#"):
            current = None
    return "\n".join(lines)


def user_build_uses(root):
    """The programs that make run and make package run, and those the
    running program starts."""
    programs = {name: {"(the build)"} for name in USER_BUILD_PROGRAMS}

    def add(found, rel):
        for program in found:
            # A path at the end of a sentence of a comment.
            programs.setdefault(program.rstrip("."), set()).add(rel)

    makefile = (root / "Makefile").read_text()
    add(shell_commands(makefile_recipes(makefile, USER_TARGETS)), "Makefile")
    for rel in USER_SCRIPTS:
        text = (root / rel).read_text()
        add(set(shell_commands(text)) | set(ABSOLUTE.findall(text)), rel)
    targets = set()
    cmake_files = [root / "CMakeLists.txt"] + [p for top in USER_CMAKE for p in sorted((root / top).rglob("*"))
                                              if p.name == "CMakeLists.txt" or p.suffix == ".cmake"]
    for path in cmake_files:
        text = path.read_text()
        targets |= set(CMAKE_TARGET.findall(text))
        add(REQUIRED_PROGRAM.findall(text), path.relative_to(root).as_posix())
    for path in sorted((root / "src").rglob("*")):
        if path.suffix in (".cpp", ".h"):
            text = path.read_text()
            add(set(PROGRAM_ON_PATH.findall(text)) | set(ABSOLUTE.findall(text)), path.relative_to(root).as_posix())
    for name in targets:
        programs.pop(name, None)
    return programs


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    build_names = read_list(root / BUILD_LIST)
    test_names = read_list(root / TEST_LIST)
    problems = [f"{name} is in both {BUILD_LIST} and {TEST_LIST}" for name in sorted(build_names & test_names)]
    for_build = build_names | direct_dependencies(build_names)
    wanted = for_build | test_names | direct_dependencies(test_names)
    programs, modules = find_uses(root)
    repo_names = {p.name for p in scanned_files(root)}
    stdlib = set(subprocess.run([PYTHON, "-c", "import sys; print(' '.join(sys.stdlib_module_names))"],
                                capture_output=True, text=True, check=True).stdout.split())

    # (kind, name, file, users, the packages it may come from, which lists those are)
    uses = []

    def add_programs(found, allowed, lists):
        for name, users in sorted(found.items()):
            if name in repo_names or name.startswith(("./", "../")) or name in WRITTEN:
                continue
            file = name if name.startswith("/") else shutil.which(name, path=DEBIAN_PATH)
            uses.append(("program", name, file if file and pathlib.Path(file).exists() else None, users, allowed, lists))

    both = f"{BUILD_LIST} nor {TEST_LIST}"
    add_programs(programs, wanted, both)
    add_programs(user_build_uses(root), for_build, f"{BUILD_LIST} (what make run and make package install)")
    search_path = subprocess.run([PYTHON, "-c", "import sys; print('\\n'.join(sys.path))"], capture_output=True,
                                 text=True, check=True).stdout.split("\n")
    for name, users in sorted(modules.items()):
        if name in stdlib or name == "__future__":
            continue
        origin = module_file(name, search_path)
        uses.append(("Python module", name, origin or None, users, wanted, both))
    packages = Packages([u[2] for u in uses if u[2]])

    for kind, name, file, users, allowed, lists in uses:
        where = ", ".join(sorted(users)[:3])
        if file is None:
            problems.append(f"{kind} {name} (used by {where}) is not installed")
            continue
        package = packages.of(file)
        if package is None:
            problems.append(f"{kind} {name} (used by {where}): {file} belongs to no Debian package")
        elif package not in allowed and not base_system(package):
            problems.append(f"{kind} {name} (used by {where}) comes from {package}, which neither "
                            f"{lists} lists" if lists == both else
                            f"{kind} {name} (used by {where}) comes from {package}, which {lists} does not list")

    for p in problems:
        print(p)
    if problems:
        print(f"test tools: {len(problems)} program(s), module(s) or list entries not installed as they must be")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
