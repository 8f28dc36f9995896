#!/usr/bin/env python3
"""The companion server's mDNS announcement inside a network namespace made
here: a veth pair, a private D-Bus system bus and avahi-daemon on it. The
server started by the helper must be seen by avahi-browse with its instance,
host, port and TXT id, and be gone once the server stops. Skips (77) where
the sandbox refuses namespaces."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from netns_support import SKIP, namespace_or_skip, read_facts, run


def browse(ns, env):
    out = run("ip", "netns", "exec", ns, "avahi-browse", "-r", "-t", "-p", "_tvlcatalog._tcp", env=env, check=False,
              timeout=20)
    return [line.split(";") for line in out.stdout.splitlines() if line.startswith("=")]


def main():
    helper = sys.argv[1]
    ns = namespace_or_skip("tvl-mdns", "10.251.0.1", "10.251.0.2")
    if ns is None:
        return SKIP
    work = tempfile.mkdtemp(prefix="tvl-mdns-")
    procs = []
    try:
        bus = os.path.join(work, "bus")
        with open(os.path.join(work, "bus.conf"), "w") as f:
            f.write(f"""<busconfig><type>system</type><listen>unix:path={bus}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>""")
        with open(os.path.join(work, "avahi.conf"), "w") as f:
            f.write("[server]\nallow-interfaces=tvla\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-workstation=no\n")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={bus}")
        procs.append(subprocess.Popen(["ip", "netns", "exec", ns, "dbus-daemon", "--nofork", "--nopidfile",
                                       f"--config-file={work}/bus.conf"]))
        for _ in range(100):
            if os.path.exists(bus):
                break
            time.sleep(0.05)
        os.makedirs("/run/avahi-daemon", exist_ok=True)
        procs.append(subprocess.Popen(["ip", "netns", "exec", ns, "avahi-daemon", "--no-drop-root", "--no-chroot",
                                       "--no-rlimits", "-f", f"{work}/avahi.conf"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if run("ip", "netns", "exec", ns, "avahi-browse", "-a", "-t", "-p", env=env, check=False,
                   timeout=10).returncode == 0:
                break
            time.sleep(0.1)
        secret = os.path.join(work, "secrets")
        os.makedirs(secret, mode=0o700)
        server = subprocess.Popen(["ip", "netns", "exec", ns, helper, secret], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        procs.append(server)
        facts = read_facts(server)
        assert "id" in facts, "the helper did not start"
        seen = []
        for _ in range(50):
            seen = browse(ns, env)
            if seen:
                break
            time.sleep(0.2)
        assert seen, "avahi-browse saw no _tvlcatalog._tcp service"
        entry = seen[0]
        # =;iface;proto;instance;type;domain;host;address;port;txt
        assert entry[3] == facts["name"].replace(" ", "\\032") or entry[3] == facts["name"], entry
        assert entry[6] == f"tvlcatalog-{facts['id'][:12]}.local", entry
        assert entry[7] in ("10.251.0.1", "10.251.0.2"), entry
        assert entry[8] == facts["port"], entry
        assert entry[9] == f'"id={facts["id"]}"', entry
        server.stdin.write("stop\n")
        server.stdin.flush()
        assert server.stdout.readline().strip() == "stopped"
        gone = seen
        for _ in range(50):
            gone = browse(ns, env)
            if not gone:
                break
            time.sleep(0.2)
        assert not gone, f"still announced after stop: {gone}"
        server.stdin.write("end\n")
        server.stdin.flush()
        server.wait(timeout=10)
        print("1 passed, 0 failed")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        run("ip", "netns", "delete", ns, check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
