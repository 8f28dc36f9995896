#!/usr/bin/env python3
"""Out of descriptors, the program runs on and says so, inside a network
namespace made here (so the companion server has its port to itself): the
program starts headless, the companion server is turned on through the
bridge, and the program's descriptor limit is lowered (prlimit) to its
open count + 60. Five rounds in a row, in the one process: 140 idle
connections to the bridge and 140 to the companion server, held past a
round of the address watcher (5 s); the log must say that each server
pauses, the program must be alive, and once the holders close, the log
must say each takes connections again and a real client of each gets its
answer. The five rounds last 30 s or more in all, the program alive
throughout. Skips (77) when not root or where the sandbox refuses
namespaces. Usage: descriptor_limit_test.py PROGRAM BRIDGE_CALL"""
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from netns_support import SKIP, namespace_or_skip, read_reply, reply_status, run

ROUNDS = 5
HOLD = 140
SPARE = 60
ROUND_AT_LEAST = 6.0  # past one look of the address watcher
SYNC_PORT = 48151
LIMIT = 240


def log_count(log, text):
    try:
        with open(log, errors="replace") as f:
            return f.read().count(text)
    except OSError:
        return 0


def taking_again(log, pause, resume):
    """Whether the server's last word in the log is that it takes
    connections again: a server can pause once more while the holders'
    connections are still closing, after it had said it was free."""
    try:
        with open(log, errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    return text.rfind(resume) > text.rfind(pause)


def print_pauses(log):
    try:
        with open(log, errors="replace") as f:
            print("".join(line for line in f if "file descriptors" in line)[-3000:])
    except OSError:
        pass


def wait_for(check, limit):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if check():
            return True
        time.sleep(0.1)
    return check()


def open_idle(host, port, n):
    held = []
    for _ in range(n):
        s = socket.socket()
        s.settimeout(2)
        try:
            s.connect((host, port))
            held.append(s)
        except OSError:
            s.close()
    return held


def status_of(host, port, request, limit=3.0):
    try:
        with socket.create_connection((host, port), timeout=limit) as s:
            s.sendall(request)
            return reply_status(read_reply(s))
    except OSError:
        return 0


class Bridge:
    """The page's side of the bridge: one command a line, one answer a line."""

    def __init__(self, bridge_call, url):
        self.proc = subprocess.Popen([bridge_call, url], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline() or "{}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def inside(program, bridge_call):
    work = tempfile.mkdtemp(prefix="tvl-fdlimit-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    log = os.path.join(home, ".local/state/com.tarnsvale.local/logs/desktop.log")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": work, "TVL_LOG": "info"}
    err = open(os.path.join(work, "stderr"), "w")
    proc = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE, stderr=err, text=True, env=env,
                            cwd=work)
    bridge = None
    try:
        url = None
        until = time.monotonic() + 60
        while time.monotonic() < until and url is None:
            line = proc.stdout.readline()
            if not line:
                break
            m = re.match(r"(http://(127\.[0-9.]+):([0-9]+)/\?token=[0-9a-f]+)", line)
            if m:
                url, bridge_host, bridge_port = m.group(1), m.group(2), int(m.group(3))
        if url is None:
            print("FAILED the program printed no address")
            return 1
        bridge = Bridge(bridge_call, url)
        started = bridge.ask("catalog_sync_start {}")
        if not started.get("ok", {}).get("running"):
            print("FAILED the companion server did not start:", started)
            return 1
        payload = json.loads(bridge.ask("catalog_sync_qr {}")["ok"]["payload"])
        ping = (f"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-catalog-token: {payload['token']}\r\n"
                "Connection: close\r\n\r\n").encode()
        if status_of("127.0.0.1", SYNC_PORT, ping) != 200:
            print("FAILED the companion server did not answer before the limit")
            return 1

        opened = len(os.listdir(f"/proc/{proc.pid}/fd"))
        _, hard = resource.prlimit(proc.pid, resource.RLIMIT_NOFILE)
        resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (opened + SPARE, hard))
        print(f"descriptor limit {opened + SPARE} ({opened} open)")
        pause = {name: f"{name}: out of file descriptors: new connections wait;" for name in ("bridge", "sync server")}
        resume = {name: f"{name}: file descriptors are free again" for name in ("bridge", "sync server")}
        first = time.monotonic()
        for n in range(1, ROUNDS + 1):
            round_start = time.monotonic()
            paused = {name: log_count(log, text) for name, text in pause.items()}
            resumed = {name: log_count(log, text) for name, text in resume.items()}
            held = open_idle(bridge_host, bridge_port, HOLD) + open_idle("127.0.0.1", SYNC_PORT, HOLD)
            said = wait_for(lambda: all(log_count(log, t) > paused[k] for k, t in pause.items()), 15)
            time.sleep(max(0.0, ROUND_AT_LEAST - (time.monotonic() - round_start)))
            alive = proc.poll() is None
            for s in held:
                s.close()
            if not alive or not said:
                print(f"FAILED round {n}: alive {alive}, pauses said {said}")
                print_pauses(log)
                return 1
            # A real client of each: the phone's ping, and a command on the
            # page's socket and a new connection to the bridge.
            sync_ok = wait_for(lambda: status_of("127.0.0.1", SYNC_PORT, ping) == 200, 10)
            bridge_ok = "ok" in bridge.ask("catalog_sync_status {}") and wait_for(
                lambda: status_of(bridge_host, bridge_port, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n") != 0, 10)
            back = wait_for(lambda: all(log_count(log, t) > resumed[k] for k, t in resume.items()), 10)
            # The next round's pauses are new ones only if this one is over:
            # a server that paused again as the holders' connections closed
            # says it is free at its next connection.
            clients = {"sync server": lambda: status_of("127.0.0.1", SYNC_PORT, ping),
                       "bridge": lambda: status_of(bridge_host, bridge_port, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")}

            def over():
                late = [k for k in pause if not taking_again(log, pause[k], resume[k])]
                for k in late:
                    clients[k]()
                return not late

            back = back and wait_for(over, 10)
            print(f"round {n}: {len(held)} held, paused and resumed lines {said and back}, "
                  f"sync server {sync_ok}, bridge {bridge_ok}, {time.monotonic() - round_start:.1f} s")
            if not (sync_ok and bridge_ok and back):
                print(f"FAILED round {n}")
                print_pauses(log)
                return 1
        lasted = time.monotonic() - first
        if proc.poll() is not None or lasted < 30:
            print(f"FAILED alive {proc.poll() is None} after {lasted:.1f} s")
            return 1
        print(f"alive after {lasted:.1f} s of {ROUNDS} rounds")
        with open(log, errors="replace") as f:
            said = [line.rstrip() for line in f if "out of file descriptors" in line or "free again" in line]
        print("\n".join(said[:2] + ["..."] + said[-2:]))
        print(f"the address watcher found no descriptor free {log_count(log, 'cannot read this computer')} time(s)")
        return 0
    finally:
        if bridge is not None and bridge.proc.poll() is None:
            bridge.proc.kill()
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        err.close()
        if proc.returncode not in (0, -15, None):
            with open(os.path.join(work, "stderr")) as f:
                print(f.read()[-4000:])
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--inside":
        return inside(sys.argv[2], sys.argv[3])
    ns = namespace_or_skip("tvl-fdlim", "10.252.0.1", "10.252.0.2")
    if ns is None:
        return SKIP
    try:
        proc = subprocess.run(["ip", "netns", "exec", ns, sys.executable, os.path.abspath(__file__), "--inside",
                               sys.argv[1], sys.argv[2]], timeout=LIMIT)
        return proc.returncode
    finally:
        run("ip", "netns", "delete", ns, check=False)


if __name__ == "__main__":
    sys.exit(main())
