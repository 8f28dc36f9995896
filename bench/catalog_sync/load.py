#!/usr/bin/env python3
"""Load benchmark of the companion server, from a second process on
loopback only: at most 10,000 /ping requests from 16 client threads (rate
and latency); then wrk with 200 connections for 10 s, each request on a
connection of its own ("Connection: close"), with the token and without:
every connection must get an answer (0 read errors), past the server's
limits a 503; then concurrent streamed uploads into the field inbox while
the server's resident memory is sampled (it must stay flat: uploads go to
their .part file, never into memory).

    python3 bench/catalog_sync/load.py build/tests/features/catalog_sync/catalog_sync_mdns_helper \
        [--requests 10000] [--wrk-seconds 10] [--uploads 50] [--upload-mb 100]
"""
import argparse
import http.client
import os
import re
import subprocess
import tempfile
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("helper")
    ap.add_argument("--requests", type=int, default=10000)
    ap.add_argument("--wrk-seconds", type=int, default=10)
    ap.add_argument("--uploads", type=int, default=50)
    ap.add_argument("--upload-mb", type=int, default=100)
    args = ap.parse_args()
    requests = min(args.requests, 10000)
    work = tempfile.mkdtemp(prefix="tvl-load-")
    secret = os.path.join(work, "secrets")
    os.makedirs(secret, mode=0o700)
    env = dict(os.environ, HOME=work)
    server = subprocess.Popen([args.helper, secret, "12", "0"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    facts = {}
    while True:
        line = server.stdout.readline().strip()
        if line == "ready" or not line:
            break
        k, _, v = line.partition(" ")
        facts[k] = v
    port, token = int(facts["port"]), facts["token"]
    headers = {"x-catalog-token": token}

    latencies = []
    lock = threading.Lock()
    remaining = [requests]

    def pinger():
        while True:
            with lock:
                if remaining[0] == 0:
                    return
                remaining[0] -= 1
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            t = time.perf_counter()
            c.request("GET", "/ping", headers=headers)
            r = c.getresponse()
            r.read()
            c.close()
            with lock:
                latencies.append((time.perf_counter() - t, r.status))

    started = time.perf_counter()
    threads = [threading.Thread(target=pinger) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - started
    ok = sum(1 for _, s in latencies if s == 200)
    lat = sorted(x for x, _ in latencies)
    print(f"ping: {ok}/{len(latencies)} answered 200 in {elapsed:.2f} s, {len(latencies) / elapsed:.0f} req/s, "
          f"p50 {lat[len(lat) // 2] * 1000:.1f} ms, p99 {lat[int(len(lat) * 0.99)] * 1000:.1f} ms")

    for label, extra in (("with the token", ["-H", f"x-catalog-token: {token}"]), ("without the token", [])):
        out = subprocess.run(["wrk", "-t4", "-c200", f"-d{min(args.wrk_seconds, 30)}s", "--latency",
                              "-H", "Connection: close", *extra, f"http://127.0.0.1:{port}/ping"],
                             capture_output=True, text=True, timeout=120).stdout
        total = re.search(r"(\d+) requests in", out)
        errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
        non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
        rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
        p99 = re.search(r"99%\s+(\S+)", out)
        connect, read, write, timeout = errors.groups() if errors else ("0", "0", "0", "0")
        print(f"wrk -c200 Connection: close, {label}: {total.group(1) if total else '?'} requests, "
              f"{rate.group(1) if rate else '?'} req/s, p99 {p99.group(1) if p99 else '?'}, "
              f"{non2xx.group(1) if non2xx else 0} not 2xx; socket errors: connect {connect}, read {read}, "
              f"write {write}, timeout {timeout}")

    size = args.upload_mb << 20
    chunk = b"\xff" * (1 << 20)
    statuses = []

    def body():
        for _ in range(args.upload_mb):
            yield chunk

    def upload(i):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("POST", f"/field/inbox?folder=load&name=f{i}.jpg", body=body(),
                  headers=dict(headers, **{"Content-Length": str(size)}))
        r = c.getresponse()
        r.read()
        c.close()
        with lock:
            statuses.append(r.status)

    before = rss_kib(server.pid)
    peak = before
    ups = [threading.Thread(target=upload, args=(i,)) for i in range(args.uploads)]
    started = time.perf_counter()
    for t in ups:
        t.start()
    while any(t.is_alive() for t in ups):
        peak = max(peak, rss_kib(server.pid))
        time.sleep(0.05)
    elapsed = time.perf_counter() - started
    print(f"uploads: {statuses.count(200)}/{args.uploads} of {args.upload_mb} MB stored in {elapsed:.1f} s; "
          f"server RSS {before // 1024} MiB before, peak {peak // 1024} MiB during")
    server.stdin.write("stop\nend\n")
    server.stdin.flush()
    server.wait(timeout=30)
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
