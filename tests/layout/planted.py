"""Configures a small planted CMake project, with the file API query the
checks read, and runs a check on its build folder."""
import pathlib
import subprocess
import sys


def run_check(root: pathlib.Path, check: str, *extra: str) -> subprocess.CompletedProcess:
    build = root / "build"
    (build / ".cmake/api/v1/query").mkdir(parents=True)
    (build / ".cmake/api/v1/query/codemodel-v2").write_text("")
    subprocess.run(["cmake", "-S", str(root), "-B", str(build), "-G", "Ninja"], check=True, capture_output=True)
    return subprocess.run([sys.executable, check, str(build), *extra], capture_output=True, text=True)


def verdict(label: str, out: subprocess.CompletedProcess, code: int, needle: str) -> bool:
    """Prints the case's outcome; true when the check exited with `code` and
    printed `needle`."""
    ok = out.returncode == code and needle in out.stdout
    print(("ok   " if ok else "FAIL ") + label)
    if not ok:
        print(out.stdout, out.stderr)
    return ok
