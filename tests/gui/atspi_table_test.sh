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
# A display of our own: the server takes the first number nobody holds, its
# abstract socket too, and says which once it accepts connections. Picking a
# number by the files in /tmp could land on another test's server.
mkfifo "$work/display"
exec {display_fd}<>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t 60 -u "$display_fd" display || true
exec {display_fd}>&-
if [[ -z $display ]]; then
    echo "the virtual display did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
dbus-run-session -- bash -c '
    set -euo pipefail
    # Asking the session for the accessibility bus starts it, as on a desktop
    # (a launcher of our own beside that one would be a second bus). The
    # walker is told the address; the window reads the same one from the
    # display, where the launcher writes it.
    address=
    for _ in $(seq 300); do
        address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus \
            /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d "[:space:]") || true
        [[ -n $address ]] && break
        sleep 0.1
    done
    if [[ -z $address ]]; then
        echo "the accessibility bus did not start" >&2
        exit 1
    fi
    "$0" --model qm-vt840 --printers 3 -- "$1" >"$3/sim.log" 2>&1 &
    sim=$!
    status=0
    AT_SPI_BUS_ADDRESS=$address /usr/bin/python3 "$2" "$3/sim.log" 3 || status=$?
    kill -TERM "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    if [[ $status -ne 0 ]]; then
        echo "--- what the simulated printers and the window printed:" >&2
        cat "$3/sim.log" >&2
    fi
    exit "$status"
' "$simulator" "$program" "$walker" "$work"
