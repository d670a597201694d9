#!/bin/sh
# Stands in for usbiserial-setting: runs it with the arguments given, and
# sends it SIGTERM once it says that it waits for the printers' power cycle.
errors=$(mktemp)
usbiserial-setting "$@" 2>"$errors" &
program=$!
while ! grep -q '^Waiting up to' "$errors" && kill -0 "$program" 2>/dev/null; do
    sleep 0.1
done
kill -TERM "$program" 2>/dev/null
wait "$program"
status=$?
cat "$errors" >&2
rm -f "$errors"
exit "$status"
