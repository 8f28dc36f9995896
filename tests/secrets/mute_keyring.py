#!/usr/bin/python3
"""A Secret Service that owns its name on the session bus and never answers a
call: a keyring daemon that hangs. Prints "ready" once it owns the name and
"swallowed" for the first call it leaves unanswered."""
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    seen = []

    def swallow(_bus, message):
        if isinstance(message, dbus.lowlevel.MethodCallMessage):
            if not seen:
                seen.append(True)
                print("swallowed", flush=True)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    bus.add_message_filter(swallow)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
