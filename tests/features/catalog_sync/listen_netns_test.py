#!/usr/bin/env python3
"""Where the companion server listens, inside a network namespace made here
with a veth pair (10.252.0.1 and 10.252.0.2) besides loopback. For each
stored listen choice the server started by the helper must accept
connections on exactly the addresses that choice names: every interface on
all three, one interface on its own address only, loopback on 127.0.0.1
only. Skips (77) when not root or where the sandbox refuses namespaces."""
import os
import shutil
import subprocess
import sys
import tempfile

from netns_support import SKIP, namespace_or_skip, read_facts, run

ADDRESSES = ["127.0.0.1", "10.252.0.1", "10.252.0.2"]
CASES = [
    ("all", {"127.0.0.1", "10.252.0.1", "10.252.0.2"}),
    ("interface:tvla", {"10.252.0.1"}),
    ("loopback", {"127.0.0.1"}),
]
# Run inside the namespace: prints the addresses that accepted a connection.
PROBE = """
import socket, sys
port = int(sys.argv[1])
for ip in sys.argv[2:]:
    s = socket.socket()
    s.settimeout(2)
    try:
        s.connect((ip, port))
        print(ip)
    except OSError:
        pass
    finally:
        s.close()
"""


def main():
    helper = sys.argv[1]
    ns = namespace_or_skip("tvl-listen", "10.252.0.1", "10.252.0.2")
    if ns is None:
        return SKIP
    work = tempfile.mkdtemp(prefix="tvl-listen-")
    failed = []
    try:
        def nsx(*args):
            return run("ip", "netns", "exec", ns, *args, timeout=30)

        for choice, expected in CASES:
            secret = os.path.join(work, choice.replace(":", "-"))
            os.makedirs(secret, mode=0o700)
            server = subprocess.Popen(["ip", "netns", "exec", ns, helper, secret, "2", "0", choice],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                facts = read_facts(server)
                if "port" not in facts:
                    failed.append(f"{choice}: the helper did not start")
                    continue
                seen = set(nsx("python3", "-c", PROBE, facts["port"], *ADDRESSES).stdout.split())
                if seen != expected:
                    failed.append(f"{choice}: reachable on {sorted(seen)}, expected {sorted(expected)}")
                server.stdin.write("stop\nend\n")
                server.stdin.flush()
                server.wait(timeout=10)
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()
    finally:
        run("ip", "netns", "delete", ns, check=False)
        shutil.rmtree(work, ignore_errors=True)
    for f in failed:
        print("FAILED", f)
    print(f"{len(CASES) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
