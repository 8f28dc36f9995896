#!/usr/bin/env python3
"""Start to a served page, headless: spawns the program with --headless on a
fresh and on a used home folder, waits for the launch address and fetches the
page with it. Prints min and median over the rounds, and the shared libraries
the running program has mapped (GTK and WebKit must not be among them).

Usage: headless_start.py PROGRAM [ROUNDS]
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import http.cookiejar
import urllib.request

URL = re.compile(rb"(http://127\.[0-9.]+:[0-9]+/\?token=[0-9a-f]{64})")


def one_start(program, home):
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    t0 = time.perf_counter()
    proc = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = b""
    while True:
        chunk = proc.stdout.readline()
        if not chunk:
            raise SystemExit("the program ended before it printed its address")
        line += chunk
        m = URL.search(line)
        if m:
            break
    # The launch token buys a session cookie, which the redirect then carries.
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
    with opener.open(m.group(1).decode(), timeout=10) as answer:
        answer.read()
    elapsed = (time.perf_counter() - t0) * 1000
    with open(f"/proc/{proc.pid}/maps") as f:
        libs = {l.split()[-1] for l in f if ".so" in l}
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=20)
    return elapsed, libs


def main():
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for label, reuse in (("fresh home", False), ("used home", True)):
        times = []
        libs = set()
        with tempfile.TemporaryDirectory() as used:
            if reuse:
                one_start(program, used)
            for _ in range(rounds):
                if reuse:
                    t, libs = one_start(program, used)
                else:
                    with tempfile.TemporaryDirectory() as home:
                        t, libs = one_start(program, home)
                times.append(t)
        desktop = sorted(l for l in libs if re.search(r"libgtk|libgdk-3|libwebkit|libtvl_desktop", l))
        print(f"headless start to a served page, {label}: min {min(times):.0f} ms, median "
              f"{statistics.median(times):.0f} ms over {rounds}; {len(libs)} shared libraries mapped; "
              f"desktop libraries: {', '.join(desktop) or 'none'}")


if __name__ == "__main__":
    main()
