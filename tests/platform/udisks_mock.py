#!/usr/bin/python3
"""A udisks2 stand-in on a private D-Bus for the eject tests.

Usage: udisks_mock.py SCENARIO
Starts a private bus and a python-dbusmock object manager that looks like
udisks2 with a card (block 8:17 on a drive) and a fixed disk (block 8:1).
Prints the bus address on the first line of stdout, then waits for stdin to
close, prints every udisks call it received ("Method /object/path", in call
order) and exits. Scenarios: "eject" (the drive is ejectable), "poweroff"
(it is not, but can power off), "busy" (unmounting fails), "encrypted" (the
file system sits on an unlocked LUKS container of the card).
"""

import os
import subprocess
import sys
import time

import dbus

ROOT = "/org/freedesktop/UDisks2"
BLOCK = "org.freedesktop.UDisks2.Block"
FILESYSTEM = "org.freedesktop.UDisks2.Filesystem"
ENCRYPTED = "org.freedesktop.UDisks2.Encrypted"
DRIVE = "org.freedesktop.UDisks2.Drive"
MOCK = "org.freedesktop.DBus.Mock"

# Each mocked method records itself on the root object, in call order.
RECORD = "objects['%s'].__dict__.setdefault('order', []).append('%%s %%s' %% ('{name}', self.path))" % ROOT


def method(name, code=""):
    return (name, "a{sv}", "", RECORD.format(name=name) + ("\n" + code if code else ""))


def dev(major, minor):
    return dbus.UInt64(os.makedev(major, minor), variant_level=1)


def path(p):
    return dbus.ObjectPath(p, variant_level=1)


def main():
    scenario = sys.argv[1]
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    mock = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", "-m", "org.freedesktop.UDisks2", ROOT,
                             "org.freedesktop.UDisks2.Manager"], env=env, stdout=subprocess.DEVNULL)
    try:
        bus = dbus.bus.BusConnection(address)
        while not bus.name_has_owner("org.freedesktop.UDisks2"):
            time.sleep(0.05)
        root = dbus.Interface(bus.get_object("org.freedesktop.UDisks2", ROOT), MOCK)
        root.AddMethod("org.freedesktop.UDisks2.Manager", "CallOrder", "", "as", "ret = getattr(self, 'order', [])")

        card = ROOT + "/drives/Card"
        root.AddObject(card, DRIVE, {
            "Ejectable": dbus.Boolean(scenario != "poweroff", variant_level=1),
            "CanPowerOff": dbus.Boolean(True, variant_level=1),
        }, [method("Eject"), method("PowerOff")])
        fixed = ROOT + "/drives/Disk"
        root.AddObject(fixed, DRIVE, {
            "Ejectable": dbus.Boolean(False, variant_level=1),
            "CanPowerOff": dbus.Boolean(False, variant_level=1),
        }, [])

        busy = ("raise dbus.exceptions.DBusException('Error unmounting /dev/sdb1: target is busy', "
                "name='org.freedesktop.UDisks2.Error.DeviceBusy')")
        partition = ROOT + "/block_devices/sdb1"
        partition_props = {"DeviceNumber": dev(8, 17), "Drive": path(card), "CryptoBackingDevice": path("/")}
        root.AddObject(partition, BLOCK, partition_props, [])
        part = dbus.Interface(bus.get_object("org.freedesktop.UDisks2", partition), MOCK)
        if scenario == "encrypted":
            part.AddProperties(ENCRYPTED, {"CleartextDevice": path(ROOT + "/block_devices/dm_2d0")})
            part.AddMethods(ENCRYPTED, [method("Lock")])
            mapped = ROOT + "/block_devices/dm_2d0"
            root.AddObject(mapped, BLOCK, {"DeviceNumber": dev(254, 0), "Drive": path("/"),
                                           "CryptoBackingDevice": path(partition)}, [])
            mapped_obj = dbus.Interface(bus.get_object("org.freedesktop.UDisks2", mapped), MOCK)
            mapped_obj.AddProperties(FILESYSTEM, {"MountPoints": dbus.Array([], signature="ay", variant_level=1)})
            mapped_obj.AddMethods(FILESYSTEM, [method("Unmount")])
        else:
            part.AddProperties(FILESYSTEM, {"MountPoints": dbus.Array([], signature="ay", variant_level=1)})
            part.AddMethods(FILESYSTEM, [method("Unmount", busy if scenario == "busy" else "")])

        system = ROOT + "/block_devices/sda1"
        root.AddObject(system, BLOCK, {"DeviceNumber": dev(8, 1), "Drive": path(fixed),
                                       "CryptoBackingDevice": path("/")}, [])
        system_obj = dbus.Interface(bus.get_object("org.freedesktop.UDisks2", system), MOCK)
        system_obj.AddProperties(FILESYSTEM, {"MountPoints": dbus.Array([], signature="ay", variant_level=1)})
        system_obj.AddMethods(FILESYSTEM, [method("Unmount")])

        print(address, flush=True)
        sys.stdin.read()
        manager = dbus.Interface(bus.get_object("org.freedesktop.UDisks2", ROOT), "org.freedesktop.UDisks2.Manager")
        for line in manager.CallOrder():
            print(line, flush=True)
    finally:
        mock.terminate()
        mock.wait()
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    main()
