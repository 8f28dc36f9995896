#!/usr/bin/env python3
"""Runs the installed-tools check on small planted trees: a program the
tests call must come from either package list, one that make run or make
package runs, or that the program starts, from the build-and-run list alone.
The packages are this machine's (cmake, exiftool, vsftpd, lintian are)."""
import pathlib
import subprocess
import sys
import tempfile

from planted import verdict

CHECK = sys.argv[1]

BUILD = "cmake\npython3\nninja-build\nbuild-essential\npkg-config\nmake\nnodejs\nlibimage-exiftool-perl\nbinutils\n"
TEST = "vsftpd\nlintian\n"
MAKEFILE = "deps:\n\t@bash scripts/install-deps.sh\nrun: TEST_HOOKS = OFF\nrun: deps\n\t./$(BUILD)/prog\n" \
           "package: deps\n\tbash scripts/package-deb.sh $(BUILD) dist\n{package}\n" \
           "test: deps\n\tlintian x.deb\n"
PACKAGE_DEB = "#!/usr/bin/env bash\nstrip prog\n{extra}\n"
PROGRAM = 'const char* tool = "/usr/bin/exiftool";\n'
TEST_SCRIPT = "#!/usr/bin/env bash\n/usr/sbin/vsftpd conf\n"


def tree(root, build=BUILD, test=TEST, package="", package_deb="", program=PROGRAM, test_script=TEST_SCRIPT):
    files = {
        "scripts/apt-packages.txt": build,
        "scripts/apt-packages-test.txt": test,
        "Makefile": MAKEFILE.format(package=package),
        "scripts/install-deps.sh": "#!/usr/bin/env bash\napt-get install x\n",
        "scripts/fetch-onnxruntime.sh": "#!/usr/bin/env bash\n",
        "scripts/fetch-speech-vocab.sh": "#!/usr/bin/env bash\n",
        "scripts/package-deb.sh": PACKAGE_DEB.format(extra=package_deb),
        "CMakeLists.txt": "find_program(PY NAMES python3 REQUIRED)\nadd_executable(prog prog.cpp)\n",
        "src/prog.cpp": program,
        "tests/serve.sh": test_script,
    }
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)


CASES = [
    # label, the tree's changes, expected exit code, text the output must hold
    # make test's recipe runs lintian, of the test list: only run and package are the user's.
    ("the tests' servers in the test list and the build's tools in the build list pass", {}, 0, ""),
    ("a program the tests call in neither list fails", {"test": "lintian\n"}, 1,
     "program /usr/sbin/vsftpd (used by tests/serve.sh) comes from vsftpd, which neither"),
    ("the build's generator only in the test list fails",
     {"build": BUILD.replace("cmake\n", ""), "test": TEST + "cmake\n"}, 1,
     "program cmake (used by (the build)) comes from cmake, which scripts/apt-packages.txt"),
    ("a program the running program starts only in the test list fails",
     {"build": BUILD.replace("libimage-exiftool-perl\n", ""), "test": TEST + "libimage-exiftool-perl\n"}, 1,
     "program /usr/bin/exiftool (used by src/prog.cpp) comes from libimage-exiftool-perl"),
    ("a program make package's recipe runs only in the test list fails", {"package": "\tlintian dist/x.deb"}, 1,
     "program lintian (used by Makefile) comes from lintian, which scripts/apt-packages.txt"),
    ("a program the package script runs only in the test list fails", {"package_deb": "vsftpd -v"}, 1,
     "program vsftpd (used by scripts/package-deb.sh) comes from vsftpd, which scripts/apt-packages.txt"),
    ("a name in both lists fails", {"test": TEST + "cmake\n"}, 1,
     "cmake is in both scripts/apt-packages.txt and scripts/apt-packages-test.txt"),
]

failed = 0
for label, changes, code, needle in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        tree(root, **changes)
        out = subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)
        if not verdict(label, out, code, needle):
            failed += 1
sys.exit(1 if failed else 0)
