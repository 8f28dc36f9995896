#!/usr/bin/env python3
"""Runs the after-run check of scripts/run-tests.sh (scripts/suite_check.sh)
in a HOME and a temporary folder of its own: a run that leaves the runner's
folders as they were and no marked process passes; a write into each of its
data, config, state and cache folders, a file left in the temporary folder,
a folder left in the cache folder, a process left carrying the mark and
processes the suite's session bus started (one its child, one that left it)
each fail it, naming what was left. (That an SFTP session's processes carry
the mark is the SFTP tests' own case.)"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

CHECK = sys.argv[1]
APP = "com.tarnsvale.local"
failed = 0


def check(env, *args):
    # The machine's own /tmp changes under other runs: a snapshot watches the
    # test's own temporary folder and HOME's cache folder only.
    if args[0] == "snapshot":
        args = (*args, "--tmp", env["TVL_TEST_TMP"], "--cache", env["HOME"] + "/.cache")
    return subprocess.run(["bash", CHECK, *args], env=env, capture_output=True, text=True, timeout=60)


with tempfile.TemporaryDirectory() as tmp:
    tmp = pathlib.Path(tmp)
    home = tmp / "home"
    home.mkdir()
    # As a runner without XDG variables: the folders follow HOME.
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "TVL_TEST_SUITE_MARK"}
    (tmp / "t").mkdir()
    env.update(HOME=str(home), TVL_LEFTOVER_GRACE="0", TVL_TEST_TMP=str(tmp / "t"))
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

    # A file left in the temporary folder and a folder left in the cache
    # folder are named; what was there before, an ignored entry (the
    # runner's logs) and another user's cannot be told from the run's.
    (tmp / "t" / "kept-before").write_text("x")
    (home / ".cache" / "ccache").mkdir(parents=True)
    snapshot = tmp / "left.before"
    check(env, "snapshot", str(snapshot), "--ignore", str(tmp / "t" / "runner-logs"))
    (tmp / "t" / "runner-logs").mkdir()
    (tmp / "t" / "pulse-PKdhtXMmr18n").write_text("x")
    (home / ".cache" / "Microsoft" / "DeveloperTools").mkdir(parents=True)
    (home / ".cache" / "ccache" / "new-object").write_text("x")
    run = check(env, "compare", str(snapshot), mark)
    named = [line for line in run.stdout.splitlines() if line.startswith("  ")]
    if run.returncode == 0 or len(named) != 2 or "pulse-PKdhtXMmr18n (regular file" not in named[1] \
            or ".cache/Microsoft (directory" not in named[0]:
        print(f"FAIL a file left in /tmp or a folder left in ~/.cache is not named, or more is:\n{run.stdout}")
        failed += 1

    # Processes the suite's own bus started on demand: one stays its child,
    # one leaves it for a session of its own, and neither carries the mark.
    bus = tmp / "bus"
    (bus / "services").mkdir(parents=True)
    for name, command in (("Child", "/bin/sleep 63"),
                          ("Daemon", "/bin/sh -c 'setsid /bin/sleep 64 </dev/null >/dev/null 2>&1 &'")):
        (bus / "services" / f"com.example.Left{name}.service").write_text(
            f"[D-BUS Service]\nName=com.example.Left{name}\nExec={command}\n")
    started = check(env, "bus", str(bus))
    address = started.stdout.strip()
    snapshot = tmp / "bus.before"
    check(env, "snapshot", str(snapshot))
    if started.returncode != 0 or not address.startswith("unix:path="):
        print(f"FAIL the suite's bus did not start:\n{started.stdout}{started.stderr}")
        failed += 1
    else:
        for name in ("Child", "Daemon"):
            subprocess.run(["dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.StartServiceByName",
                            f"string:com.example.Left{name}", "uint32:0"],
                           env=dict(env, DBUS_SESSION_BUS_ADDRESS=address), check=True, timeout=30)
        sleeps = {}
        for _ in range(100):
            sleeps = {}
            for p in pathlib.Path("/proc").glob("[0-9]*"):
                try:
                    words = (p / "cmdline").read_bytes().split(b"\0")
                    if words[:2] in ([b"/bin/sleep", b"63"], [b"/bin/sleep", b"64"]) and \
                            f"DBUS_STARTER_ADDRESS={address}".encode() in (p / "environ").read_bytes().split(b"\0"):
                        sleeps[words[1].decode()] = int(p.name)
                except OSError:
                    pass
            if len(sleeps) == 2:
                break
            time.sleep(0.1)
        bus_pid = int((bus / "pid").read_text())
        try:
            run = check(env, "compare", str(snapshot), mark, "--bus", str(bus))
            text = run.stdout.split("still running:")[-1]
            if len(sleeps) != 2 or run.returncode == 0 or f"{sleeps['63']} /bin/sleep 63" not in text \
                    or f"{sleeps['64']} /bin/sleep 64" not in text:
                print(f"FAIL a process the suite's bus started is not named ({sleeps}):\n{run.stdout}{run.stderr}")
                failed += 1
            time.sleep(0.5)
            if pathlib.Path(f"/proc/{bus_pid}").exists():
                print("FAIL the suite's bus is still running after the check")
                failed += 1
        finally:
            for pid in sleeps.values():
                os.kill(pid, signal.SIGKILL)
            if pathlib.Path(f"/proc/{bus_pid}").exists():
                os.kill(bus_pid, signal.SIGKILL)
sys.exit(1 if failed else 0)
