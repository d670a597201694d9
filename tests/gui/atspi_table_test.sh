#!/usr/bin/env bash
# The window's printer table walked over AT-SPI, headless: a private D-Bus
# session with its accessibility bus, a virtual display, the Qt window
# against three simulated printers, and tests/gui/atspi_walk.py as the
# screen reader (with Debian's python3, which has the GObject bindings).
#   atspi_table_test.sh SIMULATOR PROGRAM WALKER
set -euo pipefail
simulator=$1 program=$2 walker=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/iserial-atspi.XXXXXX")
xvfb_pid=
finish() {
    [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
# A display of our own: the first free number from 90 on.
display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
dbus-run-session -- bash -c '
    set -euo pipefail
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    sleep 1
    "$0" --model qm-vt840 --printers 3 -- "$1" >"$3/sim.log" 2>&1 &
    sim=$!
    status=0
    /usr/bin/python3 "$2" "$3/sim.log" 3 || status=$?
    kill -TERM "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    kill "$launcher" 2>/dev/null || true
    exit "$status"
' "$simulator" "$program" "$walker" "$work"
