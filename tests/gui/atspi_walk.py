#!/usr/bin/env python3
"""Walks the window's printer table over AT-SPI as a screen reader does and
presses a row's button there. Exits 0 when the table holds a button cell per
row with the row's button as its child, named as it is now, and pressing it
there made the program write that printer (the simulator's log says so)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

log_path, expected_rows = sys.argv[1], int(sys.argv[2])


def walk(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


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


table = None
for _ in range(100):
    table = find_table()
    if table is not None and table.get_child_count() >= 4 * expected_rows:
        break
    time.sleep(0.2)
if table is None:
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
for _ in range(100):
    with open(log_path, encoding="utf-8", errors="replace") as log:
        if any("MNT_WT" in line for line in log):
            break
    time.sleep(0.1)
else:
    sys.exit("the press over AT-SPI wrote no printer")
with open(log_path, encoding="utf-8", errors="replace") as log:
    written = [line.split()[0] for line in log if "MNT_WT" in line]
print("written:", written)
if written != ["lp0"]:
    sys.exit("expected the first printer written once, got " + str(written))
for _ in range(50):
    if target.get_name().startswith("Close "):
        break
    time.sleep(0.1)
print("after:", target.get_name())
sys.exit(0 if target.get_name().startswith("Close ") else "the button's name did not follow its row")
