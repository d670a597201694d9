#!/usr/bin/env python3
"""Walks the window's printer table over AT-SPI as a screen reader does and
presses a row's button there. Exits 0 when the table holds a button cell per
row with the row's button as its child, named as it is now, and pressing it
there made the program write that printer (the simulator's log says so)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

log_path, expected_rows = sys.argv[1], int(sys.argv[2])


def walk(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


def settle(seconds):
    """Waits, letting the library take the events it is sent meanwhile: the
    desktop learns of an application that registers later only from them."""
    until = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < until:
        while context.pending():
            context.iteration(False)
        time.sleep(0.05)


def find_table():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for node in walk(app):
            if node.get_role() == Atspi.Role.TABLE and node.get_name() == "Printers":
                return node
    return None


# A window built with the sanitizers on a busy machine takes its time.
table = None
deadline = time.monotonic() + 90
while time.monotonic() < deadline:
    table = find_table()
    if table is not None and table.get_child_count() >= 4 * expected_rows:
        break
    settle(0.2)
if table is None:
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    print("applications on the desktop:", [a.get_name() for a in apps if a is not None])
    sys.exit("no table named Printers in the accessibility tree")

buttons = []
for i in range(table.get_child_count()):
    cell = table.get_child_at_index(i)
    for j in range(cell.get_child_count()):
        child = cell.get_child_at_index(j)
        if child.get_role() == Atspi.Role.PUSH_BUTTON:
            buttons.append(child)
names = [b.get_name() for b in buttons]
print("button cells:", names)
if len(buttons) != expected_rows:
    sys.exit(f"expected {expected_rows} buttons under the table's cells, found {len(buttons)}")
target = buttons[0]
if not target.get_name().startswith("Switch QM-VT840 "):
    sys.exit("the first row's button is not a Switch named for its printer: " + target.get_name())
actions = [target.get_action_name(k) for k in range(target.get_n_actions())]
print("actions:", actions)
press = next((k for k, name in enumerate(actions) if name.lower() == "press"), None)
if press is None:
    sys.exit("the button offers no press action")
time.sleep(1.0)  # the button has stood as it is for the double-click interval
target.do_action(press)


def written_printers():
    with open(log_path, encoding="utf-8", errors="replace") as log:
        return [line.split()[0] for line in log if "MNT_WT" in line]


def wait_for(check, seconds):
    until = time.monotonic() + seconds
    while not check() and time.monotonic() < until:
        settle(0.1)
    return check()


if not wait_for(written_printers, 30):
    sys.exit("the press over AT-SPI wrote no printer")
written = written_printers()
print("written:", written)
if written != ["lp0"]:
    sys.exit("expected the first printer written once, got " + str(written))
closes = wait_for(lambda: target.get_name().startswith("Close "), 30)
print("after:", target.get_name())
sys.exit(0 if closes else "the button's name did not follow its row")
