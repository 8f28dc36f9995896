"""What the namespace tests of the companion server share: running a
command, a network namespace of the test's own with a veth pair, the facts
the helper prints before "ready", and the token-less load: holders that
keep connections open and reopen them, and churn of new connections."""
import os
import select
import shutil
import socket
import subprocess
import sys
import time

SKIP = 77


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


def make_namespace(ns, a, b):
    """Adds namespace `ns` with loopback up and a veth pair tvla (address
    `a`) and tvlb (address `b`), both inside it and up; False when the
    sandbox refuses namespaces."""
    if run("ip", "netns", "add", ns, check=False).returncode != 0:
        return False

    def nsx(*args):
        return run("ip", "netns", "exec", ns, *args)

    try:
        nsx("ip", "link", "set", "lo", "up")
        nsx("ip", "link", "add", "tvla", "type", "veth", "peer", "name", "tvlb")
        nsx("ip", "addr", "add", f"{a}/24", "dev", "tvla")
        nsx("ip", "addr", "add", f"{b}/24", "dev", "tvlb")
        nsx("ip", "link", "set", "tvla", "multicast", "on", "up")
        nsx("ip", "link", "set", "tvlb", "multicast", "on", "up")
    except subprocess.CalledProcessError:
        run("ip", "netns", "delete", ns, check=False)
        raise
    return True


def namespace_or_skip(prefix, a, b):
    """A namespace of this test (see make_namespace) named after `prefix`,
    or None once the reason to skip is printed."""
    if os.geteuid() != 0:
        print("skipped: network namespaces need root here")
        return None
    ns = f"{prefix}-{os.getpid()}"
    if not make_namespace(ns, a, b):
        print("skipped: the sandbox refuses network namespaces")
        return None
    return ns


def read_facts(proc):
    """The "key value" lines the helper prints, up to "ready"."""
    facts = {}
    while True:
        line = proc.stdout.readline().strip()
        if line == "ready" or not line:
            return facts
        key, _, value = line.partition(" ")
        facts[key] = value


def end_load(stop, loads, server, work):
    """Stops the load processes, then the helper (asked first, killed after
    10 s), and removes the test's folder."""
    stop.set()
    for p in loads:
        if p.is_alive():
            p.kill()
    if server.poll() is None:
        server.stdin.write("stop\nend\n")
        server.stdin.flush()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    shutil.rmtree(work, ignore_errors=True)


def main_in_namespace(script, argv, inside, prefix, a, b, limit):
    """The entry point of a namespace test: run with `--inside HELPER`, it is
    `inside(HELPER)`; run with HELPER, it runs itself so inside a namespace
    of its own, ended after `limit` seconds and a minute, and deletes it."""
    if len(argv) > 2 and argv[1] == "--inside":
        return inside(argv[2])
    ns = namespace_or_skip(prefix, a, b)
    if ns is None:
        return SKIP
    try:
        proc = subprocess.run(["ip", "netns", "exec", ns, sys.executable, os.path.abspath(script), "--inside",
                               argv[1]], timeout=limit + 60)
        return proc.returncode
    finally:
        run("ip", "netns", "delete", ns, check=False)


def read_reply(s, until=b"\r\n"):
    """What the server sent on `s` until `until` came, or until it closed."""
    reply = b""
    while until not in reply:
        piece = s.recv(4096)
        if not piece:
            break
        reply += piece
    return reply


def reply_status(reply):
    """The HTTP status of a reply's first line, 0 when it is none."""
    return int(reply[9:12]) if reply.startswith(b"HTTP/1.1 ") else 0


def connect_from(port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(2)
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


def hold(port, source, stop, counter, count=16, part=b"", pause=0.01):
    """Keeps `count` connections from `source` open, each having sent `part`
    (nothing: silent), and reopens each the server closes, `pause` after."""
    os.nice(19)
    held = []
    opened = 0
    while not stop.is_set():
        while len(held) < count and not stop.is_set():
            try:
                s = connect_from(port, source)
                if part:
                    s.send(part)
                held.append(s)
                opened += 1
            except OSError:
                time.sleep(0.05)
        ready, _, _ = select.select(held, [], [], 0.1)
        for s in ready:
            try:
                if s.recv(4096):
                    continue  # a 503 before the close: the close comes next
            except BlockingIOError:
                continue
            except OSError:
                pass
            held.remove(s)
            s.close()
            time.sleep(pause)
    for s in held:
        s.close()
    with counter.get_lock():
        counter.value += opened


def churn(port, sources, per_second, stop, counter):
    """New silent connections at `per_second` in all, from each of `sources`
    in turn, each dropped after 0.3 s."""
    os.nice(19)
    live = []
    opened = 0
    gap = 1.0 / per_second
    next_at = time.monotonic()
    while not stop.is_set():
        now = time.monotonic()
        while live and now - live[0][1] > 0.3:
            live.pop(0)[0].close()
        if now < next_at:
            time.sleep(min(gap, next_at - now))
            continue
        next_at += gap
        try:
            live.append((connect_from(port, sources[opened % len(sources)]), now))
            opened += 1
        except OSError:
            pass
    for s, _ in live:
        s.close()
    with counter.get_lock():
        counter.value += opened
