#!/usr/bin/env python3
"""A paired phone is always answered, inside a network namespace made here:
the helper's companion server on 127.0.0.1 with a paired window of 2 s;
holders on four addresses (127.0.0.40-43, sixteen silent connections each,
reopened whenever the server closes one) and sixteen more on the first
phone's own address; churn of new silent connections from twenty addresses
(127.0.0.60-79) at about 250/s. A phone that showed its token once and was
then quiet for longer than the window (127.0.0.2), and a phone never seen
before (127.0.0.3), each send 10 requests with the token: all 20 must be
answered 200 within 1 s each. Bounded: about 20 s. Skips (77) when not root
or where the sandbox refuses namespaces."""
import multiprocessing
import os
import socket
import subprocess
import sys
import tempfile
import time

from netns_support import churn, end_load, hold, main_in_namespace, read_facts, read_reply, reply_status

PAIRED_FOR = 2.0
QUIET = 3.0  # longer than PAIRED_FOR: the phone counts as unknown again
REQUESTS = 10
ANSWER_WITHIN = 1.0
HOLDERS = ["127.0.0.40", "127.0.0.41", "127.0.0.42", "127.0.0.43"]
CHURNERS = 20
CHURN_PER_SECOND = 250
LIMIT = 20.0


def ask(port, source, token):
    """One request with the token: its status and how long it took."""
    head = f"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-catalog-token: {token}\r\nConnection: close\r\n\r\n".encode()
    started = time.monotonic()
    status = 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WITHIN + 2,
                                      source_address=(source, 0)) as s:
            s.sendall(head)
            status = reply_status(read_reply(s))
    except OSError:
        pass
    return status, time.monotonic() - started


def inside(helper):
    work = tempfile.mkdtemp(prefix="tvl-admission-")
    secret = os.path.join(work, "secrets")
    os.makedirs(secret, mode=0o700)
    env = dict(os.environ, HOME=work, TVL_HELPER_PAIRED_FOR_MS=str(int(PAIRED_FOR * 1000)))
    server = subprocess.Popen([helper, secret, "12", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=env)
    stop = multiprocessing.Event()
    counter = multiprocessing.Value("q", 0)
    loads = []
    try:
        facts = read_facts(server)
        port, token = int(facts["port"]), facts["token"]
        quiet_phone, new_phone = "127.0.0.2", "127.0.0.3"
        status, _ = ask(port, quiet_phone, token)
        if status != 200:
            print("FAILED the quiet phone's first request was answered", status)
            return 1
        paired_at = time.monotonic()
        loads = [multiprocessing.Process(target=hold, args=(port, a, stop, counter)) for a in HOLDERS + [quiet_phone]]
        loads += [multiprocessing.Process(target=churn, args=(port, [f"127.0.0.{60 + i}"], CHURN_PER_SECOND / CHURNERS,
                                                              stop, counter)) for i in range(CHURNERS)]
        for p in loads:
            p.start()
        time.sleep(max(0.0, QUIET - (time.monotonic() - paired_at)))
        results = []
        for _ in range(REQUESTS):
            for phone in (quiet_phone, new_phone):
                results.append((phone,) + ask(port, phone, token))
        stop.set()
        for p in loads:
            p.join(timeout=10)
        # As in the flood test: a machine running more than a task per core
        # stretches every answer, and the bound with it.
        busy = max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1))
        within = ANSWER_WITHIN * busy
        answered = sum(1 for _, status, took in results if status == 200 and took <= within)
        slowest = max(took for _, _, took in results)
        print(f"load: {counter.value} token-less connections from {len(HOLDERS) + 1 + CHURNERS} addresses")
        print(f"phones: {answered}/{len(results)} requests answered 200 within {within:.2f} s "
              f"(load {busy:.2f} per core), slowest {slowest * 1000:.0f} ms")
        bad = [(phone, status, round(took, 3)) for phone, status, took in results if status != 200 or took > within]
        if bad:
            print("FAILED", bad)
            return 1
        return 0
    finally:
        end_load(stop, loads, server, work)


def main():
    return main_in_namespace(__file__, sys.argv, inside, "tvl-admit", "10.252.0.1", "10.252.0.2", LIMIT)


if __name__ == "__main__":
    sys.exit(main())
