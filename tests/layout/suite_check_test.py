#!/usr/bin/env python3
"""Runs the after-run check of scripts/run-tests.sh (scripts/suite_check.sh)
in a HOME of its own: a run that leaves the runner's folders as they were
and no marked process passes; a write into each of its data, config, state
and cache folders and a process left carrying the mark each fail it, naming
what was left. (That an SFTP session's processes carry the mark is the SFTP
tests' own case.)"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
APP = "com.tarnsvale.local"
failed = 0


def check(env, *args):
    return subprocess.run(["bash", CHECK, *args], env=env, capture_output=True, text=True, timeout=60)


with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    home = tmp / "home"
    home.mkdir()
    # As a runner without XDG variables: the folders follow HOME.
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "TVL_TEST_SUITE_MARK"}
    env.update(HOME=str(home), TVL_LEFTOVER_GRACE="0")
    mark = f"tvl-suite-check-{os.getpid()}"
    folders = {"data": home / ".local/share" / APP, "config": home / ".config" / APP,
               "state": home / ".local/state" / APP, "cache": home / ".cache" / APP}
    for name, folder in folders.items():
        snapshot = tmp / f"{name}.before"
        # A folder that exists beforehand holds a file already.
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "kept").write_text("x")
        if check(env, "snapshot", str(snapshot)).returncode != 0:
            print(f"FAIL the snapshot before the {name} write")
            failed += 1
            continue
        clean = check(env, "compare", str(snapshot), mark)
        if clean.returncode != 0:
            print(f"FAIL an untouched run fails the check:\n{clean.stdout}{clean.stderr}")
            failed += 1
        (folder / "planted.json").write_text("{}")
        run = check(env, "compare", str(snapshot), mark)
        if run.returncode == 0 or "changed the runner's own folders" not in run.stdout \
                or "planted.json" not in run.stdout:
            print(f"FAIL a write into the runner's {name} folder passes the check:\n{run.stdout}{run.stderr}")
            failed += 1
    # Under XDG variables the folders follow them instead.
    xdg = dict(env, XDG_CACHE_HOME=str(tmp / "xdg-cache"))
    (tmp / "xdg-cache" / APP).mkdir(parents=True)
    snapshot = tmp / "xdg.before"
    check(xdg, "snapshot", str(snapshot))
    (tmp / "xdg-cache" / APP / "thumb").write_text("x")
    run = check(xdg, "compare", str(snapshot), mark)
    if run.returncode == 0 or "xdg-cache" not in run.stdout:
        print(f"FAIL a write into $XDG_CACHE_HOME's folder passes the check:\n{run.stdout}{run.stderr}")
        failed += 1

    # A process left running with the run's mark, and one with another mark.
    snapshot = tmp / "procs.before"
    check(env, "snapshot", str(snapshot))
    others = subprocess.Popen(["sleep", "60"], env=dict(env, TVL_TEST_SUITE_MARK=mark + "-other"))
    left = subprocess.Popen(["sleep", "61"], env=dict(env, TVL_TEST_SUITE_MARK=mark))
    try:
        run = check(env, "compare", str(snapshot), mark)
        if run.returncode == 0 or f"{left.pid} sleep 61" not in run.stdout or "sleep 60" in run.stdout:
            print(f"FAIL a process left with the mark passes the check, or another's is named:\n{run.stdout}")
            failed += 1
    finally:
        left.send_signal(signal.SIGKILL)
        left.wait()
    run = check(env, "compare", str(snapshot), mark)
    if run.returncode != 0:
        print(f"FAIL the check fails once the process has ended:\n{run.stdout}")
        failed += 1
    others.send_signal(signal.SIGKILL)
    others.wait()
sys.exit(1 if failed else 0)
