#!/usr/bin/env python3
"""Fails when a test, benchmark or script calls a program or imports a Python
module that scripts/install-deps.sh does not install: each one must come
from a package of scripts/apt-packages.txt or from a package every Debian
system has (essential or of required priority). Finds the programs named in
shell scripts, CMake test commands, absolute paths, the exec and spawn calls
of the browser tests and popen/system in C++; and the modules imported by
Python files and by Python snippets inside other files. Prints every miss.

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


def shell_commands(text):
    """Command words of a shell script: the first word of each simple
    command, past wrappers and variable assignments."""
    functions = set(re.findall(r"^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)", text, re.M))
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
        line = re.sub(r"\b[A-Za-z_]\w*=\([^)]*\)", "", line)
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
    programs, modules, targets = {}, {}, set()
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
        for program in found:
            programs.setdefault(program, set()).add(rel)
        local = {p.stem for p in path.parent.glob("*.py")}
        for module in python_modules(path, text) - local:
            modules.setdefault(module, set()).add(rel)
    for name in targets:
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


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    wanted = {l.split("#")[0].strip() for l in (root / "scripts" / "apt-packages.txt").read_text().splitlines()}
    wanted.discard("")
    wanted |= direct_dependencies(wanted)
    programs, modules = find_uses(root)
    repo_names = {p.name for p in scanned_files(root)}
    stdlib = set(subprocess.run([PYTHON, "-c", "import sys; print(' '.join(sys.stdlib_module_names))"],
                                capture_output=True, text=True, check=True).stdout.split())

    problems = []
    uses = []
    for name, users in sorted(programs.items()):
        if name in repo_names or name.startswith(("./", "../")):
            continue
        file = name if name.startswith("/") else shutil.which(name, path=DEBIAN_PATH)
        uses.append(("program", name, file if file and pathlib.Path(file).exists() else None, users))
    search_path = subprocess.run([PYTHON, "-c", "import sys; print('\\n'.join(sys.path))"], capture_output=True,
                                 text=True, check=True).stdout.split("\n")
    for name, users in sorted(modules.items()):
        if name in stdlib or name == "__future__":
            continue
        origin = module_file(name, search_path)
        uses.append(("Python module", name, origin or None, users))
    packages = Packages([u[2] for u in uses if u[2]])

    for kind, name, file, users in uses:
        where = ", ".join(sorted(users)[:3])
        if file is None:
            problems.append(f"{kind} {name} (used by {where}) is not installed")
            continue
        package = packages.of(file)
        if package is None:
            problems.append(f"{kind} {name} (used by {where}): {file} belongs to no Debian package")
        elif package not in wanted and not base_system(package):
            problems.append(f"{kind} {name} (used by {where}) comes from {package}, "
                            f"which scripts/apt-packages.txt does not list")

    for p in problems:
        print(p)
    if problems:
        print(f"test tools: {len(problems)} program(s) or module(s) not installed by scripts/install-deps.sh")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
