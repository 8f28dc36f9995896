#!/usr/bin/python3
"""Reads and drives what the desktop window shows through the accessibility
tree (AT-SPI), as a screen reader would: the GTK menus and the page of the
web view alike. For the desktop tests under Xvfb, in a D-Bus session of
their own.

  page_tree.py has TEXT [SECONDS]     until a node's name or text holds TEXT
  page_tree.py lacks TEXT [SECONDS]   TEXT is nowhere, throughout SECONDS
  page_tree.py gone TEXT [SECONDS]    until TEXT is nowhere
  page_tree.py press ROLE NAME [SECONDS]   the node's first action (a click)
  page_tree.py click TEXT [SECONDS]   a mouse click (xdotool) on the middle of
                                      the node whose text is TEXT
  page_tree.py dump                   every named node: role, name, text
  page_tree.py ready [SECONDS]        until the accessibility registry answers;
                                      run before the program starts, as a
                                      desktop session starts it at login
Exit 0 when it holds, 1 otherwise (with the tree on stderr).
"""
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP = "com.tarnsvale.local"
# get_text_iface is the one text getter of Debian 12's bindings.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def nodes():
    """Every node of the program's windows, with its role, name and text."""
    out = []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP:
            stack = [(app, 0)]
            while stack:
                node, depth = stack.pop()
                try:
                    role = node.get_role_name() or ""
                    name = node.get_name() or ""
                    count = node.get_child_count() if depth < 80 else 0
                except Exception:  # a node that went away while it was read
                    continue
                text = ""
                try:
                    iface = node.get_text_iface()
                    if iface is not None:
                        text = Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface))
                except Exception:  # a node without text
                    pass
                out.append((node, role, name, text))
                for k in range(count - 1, -1, -1):
                    child = node.get_child_at_index(k)
                    if child is not None:
                        stack.append((child, depth + 1))
    return out


def registered():
    desktop = Atspi.get_desktop(0)
    return any(
        (app := desktop.get_child_at_index(i)) is not None and app.get_name() == APP
        for i in range(desktop.get_child_count())
    )


def registry_answers():
    try:
        Atspi.get_desktop(0).get_child_count()
        return True
    except Exception:  # the bus or the registry is still starting
        return False


def holds(text):
    return any(text in name or text in body for _, _, name, body in nodes())


def dump(stream):
    if not registered():
        print("(the program is not in the accessibility tree)", file=stream)
        return
    for _, role, name, text in nodes():
        if name or text.strip():
            print(f"{role}\t{name}\t{text.strip()[:160]}", file=stream)


def until(check, seconds):
    end = time.monotonic() + seconds
    while True:
        if check():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.3)


def press(role, name):
    for node, r, n, _ in nodes():
        if r == role and n == name:
            action = node.get_action_iface()
            if action is not None and Atspi.Action.get_n_actions(action) > 0:
                return Atspi.Action.do_action(action, 0)
    return False


def click(text):
    for node, _, name, body in nodes():
        shown = body.replace("\ufffc", "").strip()
        if text not in (name, shown):
            continue
        try:
            box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        except Exception:
            continue
        if box.width <= 0 or box.height <= 0:
            continue
        x, y = box.x + box.width // 2, box.y + box.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "sleep", "0.3", "click", "1"], check=True)
        return True
    return False


def main(argv):
    verb = argv[1]
    if verb == "dump":
        dump(sys.stdout)
        return 0
    if verb == "ready":
        ok = until(registry_answers, float(argv[2]) if len(argv) > 2 else 60)
    elif verb == "has":
        ok = until(lambda: holds(argv[2]), float(argv[3]) if len(argv) > 3 else 30)
    elif verb == "lacks":
        seconds = float(argv[3]) if len(argv) > 3 else 3
        ok = not until(lambda: holds(argv[2]), seconds)
    elif verb == "gone":
        ok = until(lambda: not holds(argv[2]), float(argv[3]) if len(argv) > 3 else 30)
    elif verb == "click":
        ok = until(lambda: click(argv[2]), float(argv[3]) if len(argv) > 3 else 30)
    elif verb == "press":
        ok = until(lambda: press(argv[2], argv[3]), float(argv[4]) if len(argv) > 4 else 30)
    else:
        print(f"unknown verb {verb}", file=sys.stderr)
        return 2
    if not ok:
        print(f"{' '.join(argv[1:])}: does not hold; the window shows:", file=sys.stderr)
        dump(sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
