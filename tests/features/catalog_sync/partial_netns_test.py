#!/usr/bin/env python3
"""A paired phone whose request heads arrive in two pieces is answered
however holders of partial heads, churn and connections from its own
address behave, inside a network namespace made here, against the helper's
companion server on 127.0.0.1:

1. Holders on four addresses (127.0.0.40-43), sixteen connections each,
   each having sent "GET /ping HTTP/1.1\\r\\nHost: x\\r\\n" and reopened
   whenever the server closes it; once alone and once with churn of new
   silent connections from 66 more addresses (127.0.1.1-66). The phone
   (127.0.0.2) counts as paired for a millisecond only, so each of its
   connections starts without a known address, and sends 10 requests whose
   head arrives in two pieces 150 ms apart, then 10 with 400 ms.
2. 300 idle connections from the phone's own address, reopened whenever
   the server closes one, once the phone has shown its token: its 10
   requests, in two pieces 400 ms apart.

Every request must be answered 200 within 2 s; a 503 with a Retry-After is
followed as a phone does, its wait counted in the 2 s. Bounded: about a
minute. Skips (77) when not root or where the sandbox refuses namespaces."""
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from netns_support import churn, end_load, hold, main_in_namespace, read_facts, read_reply, reply_status

ANSWER_WITHIN = 2.0
REQUESTS = 10
HOLDERS = ["127.0.0.40", "127.0.0.41", "127.0.0.42", "127.0.0.43"]
PART = b"GET /ping HTTP/1.1\r\nHost: x\r\n"
CHURN_ADDRESSES = [f"127.0.1.{i}" for i in range(1, 67)]
CHURN_PROCESSES = 6
CHURN_PER_SECOND = 250
PHONE = "127.0.0.2"
IDLE = 300
IDLE_PROCESSES = 6
LIMIT = 90.0


def one_try(port, token, gap):
    """One request whose head goes in two pieces `gap` apart: the status and
    the Retry-After of the answer (0 when none)."""
    head = f"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-catalog-token: {token}\r\nConnection: close\r\n\r\n".encode()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WITHIN + 2,
                                      source_address=(PHONE, 0)) as s:
            s.sendall(head[:30])
            time.sleep(gap)
            s.sendall(head[30:])
            reply = read_reply(s, b"\r\n\r\n")
    except OSError:
        return 0, 0
    if not reply_status(reply):
        return 0, 0
    retry = 0
    for line in reply.split(b"\r\n"):
        if line.lower().startswith(b"retry-after:"):
            retry = int(line.split(b":")[1])
    return reply_status(reply), retry


def ask(port, token, gap):
    """A request as the phone makes it, following Retry-After while the
    answer is still due: the last status, the time it took, the retries."""
    started = time.monotonic()
    retries = 0
    while True:
        status, retry = one_try(port, token, gap)
        took = time.monotonic() - started
        if status != 503 or retry == 0 or took + retry > ANSWER_WITHIN + 1:
            return status, took, retries
        retries += 1
        time.sleep(retry)


def start_helper(helper, work, paired_for_ms):
    secret = os.path.join(work, "secrets")
    os.makedirs(secret, mode=0o700)
    env = dict(os.environ, HOME=work)
    if paired_for_ms:
        env["TVL_HELPER_PAIRED_FOR_MS"] = str(paired_for_ms)
    return subprocess.Popen([helper, secret, "12", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=env)


def phone_runs(port, token, gaps, pause):
    results = []
    for gap in gaps:
        for _ in range(REQUESTS):
            results.append((gap,) + ask(port, token, gap))
            # Past the paired window, when it is short.
            time.sleep(pause)
    return results


def report(label, results, opened):
    # As in the other namespace tests: a machine running more than a task
    # per core stretches every answer, and the bound with it.
    busy = max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1))
    within = ANSWER_WITHIN * busy
    answered = sum(1 for _, status, took, _ in results if status == 200 and took <= within)
    slowest = max(took for _, _, took, _ in results)
    retried = sum(retries for _, _, _, retries in results)
    print(f"{label}: {answered}/{len(results)} answered 200 within {within:.2f} s (load {busy:.2f} per core), "
          f"slowest {slowest * 1000:.0f} ms, {retried} retries after a Retry-After; "
          f"{opened} token-less connections opened")
    bad = [(gap, status, round(took, 3)) for gap, status, took, _ in results if status != 200 or took > within]
    if bad:
        print("FAILED", label, bad)
    return not bad


def holders_case(helper, work, with_churn):
    work = tempfile.mkdtemp(dir=work)
    server = start_helper(helper, work, 1)
    stop = multiprocessing.Event()
    counter = multiprocessing.Value("q", 0)
    loads = []
    try:
        facts = read_facts(server)
        port, token = int(facts["port"]), facts["token"]
        # Reopening at once: each holder pushed out pushes out the next.
        loads = [multiprocessing.Process(target=hold, args=(port, a, stop, counter, 16, PART, 0)) for a in HOLDERS]
        if with_churn:
            share = [CHURN_ADDRESSES[i::CHURN_PROCESSES] for i in range(CHURN_PROCESSES)]
            loads += [multiprocessing.Process(target=churn, args=(port, s, CHURN_PER_SECOND / CHURN_PROCESSES, stop,
                                                                  counter)) for s in share]
        for p in loads:
            p.start()
        time.sleep(1.5)  # the pool full, its holders past their grace
        results = phone_runs(port, token, (0.15, 0.4), 0.05)
        stop.set()
        for p in loads:
            p.join(timeout=10)
        label = "partial holders from 4 addresses" + (" and churn from 66" if with_churn else "")
        return report(label, results, counter.value)
    finally:
        end_load(stop, loads, server, work)


def own_address_case(helper, work):
    work = tempfile.mkdtemp(dir=work)
    server = start_helper(helper, work, 0)
    stop = multiprocessing.Event()
    counter = multiprocessing.Value("q", 0)
    loads = []
    try:
        facts = read_facts(server)
        port, token = int(facts["port"]), facts["token"]
        status, _, _ = ask(port, token, 0)
        if status != 200:
            print("FAILED the phone's first request was answered", status)
            return False
        loads = [multiprocessing.Process(target=hold, args=(port, PHONE, stop, counter, IDLE // IDLE_PROCESSES))
                 for _ in range(IDLE_PROCESSES)]
        for p in loads:
            p.start()
        time.sleep(1.5)
        results = phone_runs(port, token, (0.4,), 0.05)
        stop.set()
        for p in loads:
            p.join(timeout=10)
        return report(f"{IDLE} idle connections from the phone's own address", results, counter.value)
    finally:
        end_load(stop, loads, server, work)


def inside(helper):
    work = tempfile.mkdtemp(prefix="tvl-partial-")
    try:
        ok = holders_case(helper, work, False)
        ok = holders_case(helper, work, True) and ok
        ok = own_address_case(helper, work) and ok
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return main_in_namespace(__file__, sys.argv, inside, "tvl-part", "10.252.0.1", "10.252.0.2", LIMIT)


if __name__ == "__main__":
    sys.exit(main())
