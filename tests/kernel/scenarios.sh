# The scenarios of the real-kernel stage, run by busybox sh in the guest:
# usbiserial-setting on the host side of dummy_hcd, against
# usbiserial-gadget-printer on the gadget side of each virtual printer.
# Every scenario runs on the usblp path, then again on the libusb path with
# usblp unloaded. Each check prints "PASS name" or "FAIL name" with what was
# seen; the host counts them.
#
# A printer whose setting is disabled is made as a gadget without any
# strings: in 6.1 that is the only way to an iSerialNumber of 0.

GADGETS=/sys/kernel/config/usb_gadget
MODEL=qm-vt840
# Whatever a run may take: a silent printer costs a few transfer limits.
RUN_LIMIT_S=40
set -- $(usbiserial-gadget-printer --ids $MODEL)
VID=$1
PID=$2
passed=0
failed=0
path_name=usblp

pass() {
    echo "PASS $path_name: $1"
    passed=$((passed + 1))
}

# fail NAME [WHAT-WAS-SEEN]
fail() {
    echo "FAIL $path_name: $1"
    [ -n "$2" ] && printf '%s\n' "$2" | sed 's/^/    | /'
    failed=$((failed + 1))
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
await() {
    tries=$1
    shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1))
        [ $tries -le 0 ] && return 1
        sleep 0.1
    done
}

# --- the printers ----------------------------------------------------------

hub() { basename /sys/devices/platform/dummy_hcd.$1/usb*; }
bus() { h=$(hub $1); echo ${h#usb}; }
power_file() { h=$(hub $1); echo /sys/bus/usb/devices/$h/${h#usb}-0:1.0/$h-port1/disable; }
device_dir() { echo /sys/bus/usb/devices/$(bus $1)-1; }
usbfs_node() {
    d=$(device_dir $1)
    printf '/dev/bus/usb/%03d/%03d\n' $(cat $d/busnum) $(cat $d/devnum)
}
# Empty while usblp has no node for it (never /dev/usb itself).
lp_node() {
    n=$(ls $(device_dir $1):1.0/usbmisc 2>/dev/null)
    [ -n "$n" ] && echo /dev/usb/$n
}
serial_of() { echo QM84000$((11 + $1)); }
state_of() { sed -n "s/^$2 //p" /tmp/g$1.state 2>/dev/null; }
log_of() { cat /tmp/g$1.log; }
writes_of() { grep -c "MNT_WT  USB_ISERI_SET  data" /tmp/g$1.log; }

# make_gadget INDEX SETTING: the printer's gadget, bound to its controller.
make_gadget() {
    d=$GADGETS/p$1
    mkdir $d
    echo 0x$VID >$d/idVendor
    echo 0x$PID >$d/idProduct
    echo 0x0100 >$d/bcdDevice
    if [ "$2" = enabled ]; then
        mkdir $d/strings/0x409
        serial_of $1 >$d/strings/0x409/serialnumber
        echo "QM-VT840" >$d/strings/0x409/product
    fi
    mkdir $d/configs/c.1 $d/functions/printer.0
    # f_printer leaves out the last two characters: they are padding.
    printf 'MFG:QM;MDL:QM-VT840;CLS:PRINTER;  ' >$d/functions/printer.0/pnp_string
    # One buffer each way, so that a transfer the printer does not read yet
    # waits on the wire.
    echo 1 >$d/functions/printer.0/q_len
    ln -s $d/functions/printer.0 $d/configs/c.1/
    before=$(ls /dev/g_printer* 2>/dev/null)
    echo dummy_udc.$1 >$d/UDC
    for node in $(ls /dev/g_printer*); do
        case " $(echo $before) " in *" $node "*) ;; *) echo $node >/tmp/g$1.node ;; esac
    done
    echo "$2" >/tmp/g$1.made
}

remove_gadget() {
    d=$GADGETS/p$1
    [ -d $d ] || return 0
    echo "" >$d/UDC 2>/dev/null
    rm -f $d/configs/c.1/printer.0
    rmdir $d/configs/c.1 $d/functions/printer.0
    [ -d $d/strings/0x409 ] && rmdir $d/strings/0x409
    rmdir $d
}

# serve INDEX [FAULT OPTIONS]: the printer's program, started afresh with
# the setting its gadget was made with.
serve() {
    i=$1
    shift
    : >/tmp/g$i.log
    usbiserial-gadget-printer --node $(cat /tmp/g$i.node) --model $MODEL --serial $(serial_of $i) \
        --setting $(cat /tmp/g$i.made) --state /tmp/g$i.state --power $(power_file $i) "$@" \
        >>/tmp/g$i.log 2>&1 &
    echo $! >/tmp/g$i.pid
    await 100 grep -q '^serving' /tmp/g$i.log || echo "guest: printer $i does not serve: $(log_of $i)"
    # The host side is ready once usblp has the interface, or, without
    # usblp, once the interface and the usbfs node are there.
    if [ $path_name = usblp ]; then
        await 100 test -e "$(lp_node $i)" || echo "guest: no usblp node for printer $i"
    else
        await 100 test -e "$(device_dir $i):1.0/bInterfaceClass" -a -e "$(usbfs_node $i)" ||
            echo "guest: no printer interface for printer $i"
    fi
}

unserve() {
    pid=$(cat /tmp/g$1.pid 2>/dev/null) || return 0
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    rm -f /tmp/g$1.pid
}

# power_cycle INDEX [SETTING [OFF_S]]: the printer off and on again, coming
# up with the setting written to it (or SETTING), off for OFF_S seconds more
# than it takes to make its gadget again.
power_cycle() {
    setting=$2
    off_s=${3:-0}
    if [ -z "$setting" ]; then
        setting=$(state_of $1 pending)
        [ "$setting" = none ] && setting=$(state_of $1 setting)
    fi
    echo 1 >$(power_file $1)
    # The hub takes the device off the bus on its own time; until it has,
    # its old node is still there and would pass for the new one.
    await 100 test ! -e $(device_dir $1) || echo "guest: printer $1 stays on the bus with its port off"
    # No descriptor of the gadget may cross the rebind.
    unserve $1
    remove_gadget $1
    make_gadget $1 $setting
    sleep $off_s
    echo 0 >$(power_file $1)
    serve $1
}

# A printer as it was at the start: enabled, no fault, nothing logged.
fresh() {
    power_cycle 0 enabled
}

# run NAME ARGS...: usbiserial-setting with a time limit; its output in $out
# and its status in $rc.
run() {
    out=$(timeout -s KILL $RUN_LIMIT_S usbiserial-setting "$@" 2>&1)
    rc=$?
    if [ $rc = 137 ]; then
        out="$out
(killed after $RUN_LIMIT_S s)"
    fi
}

contains() { printf '%s\n' "$out" | grep -q -- "$1"; }

# verdict NAME [MORE]: PASS when the command before it succeeded, else FAIL
# with the last run's status and output, the first printer's log and MORE.
verdict() {
    status=$?
    if [ $status = 0 ]; then
        pass "$1"
    else
        fail "$1" "rc $rc
$out
printer: $(log_of 0)${2:+
$2}"
    fi
}

# --- the scenarios ---------------------------------------------------------

scenario_list() {
    fresh
    run list
    [ $rc = 0 ] && contains "$(serial_of 0)" && contains enabled && contains "$1"
    verdict "list shows the printer on $1"
}

# Also learns how many commands come before a write's frame, for the unplug
# during the frame.
scenario_set_twice() {
    fresh
    run disable --all
    [ $rc = 0 ] && contains "written: iSerialNumber disabled" && [ "$(writes_of 0)" = 1 ] &&
        grep -q "MNT_WT  USB_ISERI_SET  data 30 30" /tmp/g0.log &&
        [ "$(state_of 0 pending)" = disabled ]
    verdict "set: written once and whole"
    # The write's frame comes right after the last question (also when its
    # block was lost and the printer never logged the write).
    frame_command=$(($(grep "^g_printer" /tmp/g0.log | grep -vc MNT_WT) + 1))
    power_cycle 0
    [ ! -e $(device_dir 0)/serial ] && [ "$(cat $(device_dir 0)/idVendor 2>/dev/null)" = $VID ]
    verdict "power cycle: back without a serial string" "$(ls $(device_dir 0))"
    run disable --all
    [ $rc = 0 ] && contains "unchanged" && [ "$(writes_of 0)" = 0 ]
    verdict "set again: unchanged, nothing written"
}

# held_node INDEX: what another program opens to hold the printer.
held_node() {
    if [ $path_name = usblp ]; then lp_node $1; else usbfs_node $1; fi
}

# held_run MS: `disable --all` while another program holds the printer for
# MS milliseconds from just before the run.
held_run() {
    fresh
    iserial-guest-tool hold $(held_node 0) $1 >/tmp/hold.out 2>&1 &
    holder=$!
    await 50 grep -q holding /tmp/hold.out
    run disable --all
    kill $holder 2>/dev/null
    wait $holder 2>/dev/null
}

scenario_held() {
    held_run 15000
    [ $rc != 0 ] && contains busy && [ "$(writes_of 0)" = 0 ] && ! contains "written: iSerial"
    verdict "held throughout: busy, nothing written" "holder: $(cat /tmp/hold.out)"
    held_run 1000
    [ $rc = 0 ] && contains "written: iSerialNumber disabled" && [ "$(writes_of 0)" = 1 ]
    verdict "held for a second: waited for, then written" "holder: $(cat /tmp/hold.out)"
}

# unplug NAME FAULT-OPTIONS: a write during which the printer goes. It must
# not be reported written, and it must be reported.
unplug() {
    name=$1
    shift
    fresh
    unserve 0
    serve 0 "$@"
    run disable --all
    [ $rc != 0 ] && [ $rc != 137 ] && ! contains "written: iSerial" && [ "$(writes_of 0)" = 0 ] &&
        contains "$expected"
    verdict "$name"
    echo 0 >$(power_file 0)
}

scenario_unplug() {
    expected=gone
    unplug "gone during the survey: gone" --cut-power-at 2
    # Before its frame was taken the command may or may not count as gone
    # out; either way it is not reported written.
    expected="written"
    unplug "gone during the setting frame: not written" --cut-power-before $frame_command
    expected="may have been written"
    unplug "gone during the data block: may have been written" --cut-power-in-block
}

scenario_silent() {
    fresh
    unserve 0
    serve 0 --silent
    run disable --all
    [ $rc = 1 ] && contains "no answer in time" && [ "$(writes_of 0)" = 0 ]
    verdict "silent printer: no answer in time, nothing written"
}

scenario_four() {
    fresh
    for i in 1 2 3; do
        make_gadget $i enabled
        serve $i
    done
    run list
    seen=0
    for i in 0 1 2 3; do contains "$(serial_of $i)" && seen=$((seen + 1)); done
    [ $rc = 0 ] && [ $seen = 4 ]
    verdict "four printers listed"
    run disable --all
    written=0
    for i in 0 1 2 3; do [ "$(writes_of $i)" = 1 ] && written=$((written + 1)); done
    [ $rc = 0 ] && [ "$(printf '%s\n' "$out" | grep -c 'written: iSerialNumber disabled')" = 4 ] &&
        [ $written = 4 ]
    verdict "four printers written, each once and whole" "printers with a whole block: $written"
    for i in 1 2 3; do
        unserve $i
        remove_gadget $i
    done
}

scenario_wait() {
    fresh
    run disable --all --wait=3
    [ $rc = 1 ] && contains "not confirmed" && [ "$(writes_of 0)" = 1 ]
    verdict "--wait without a power cycle: not confirmed"

    fresh
    timeout -s KILL $RUN_LIMIT_S usbiserial-setting disable --all --wait=30 >/tmp/wait.out 2>&1 &
    waiter=$!
    # As a user would: once it says it waits, and off for as long as a
    # printer takes to power down and up. A power cycle over before the
    # wait began cannot be seen; a shorter one can fall between the wait's
    # looks at the devices.
    if await 100 grep -q "Waiting up to" /tmp/wait.out; then
        power_cycle 0 "" 2
    fi
    wait $waiter
    rc=$?
    out=$(cat /tmp/wait.out)
    [ $rc = 0 ] && contains "confirmed: iSerialNumber disabled after the power cycle" &&
        [ "$(state_of 0 setting)" = disabled ] && [ ! -e $(device_dir 0)/serial ]
    verdict "--wait with a power cycle through port power: confirmed"

    # As short as the port allows: the node may be back before the wait
    # looks at the devices again, but the kernel numbered the device anew.
    fresh
    timeout -s KILL $RUN_LIMIT_S usbiserial-setting disable --all --wait=30 >/tmp/wait.out 2>&1 &
    waiter=$!
    if await 100 grep -q "Waiting up to" /tmp/wait.out; then
        power_cycle 0
    fi
    wait $waiter
    rc=$?
    out=$(cat /tmp/wait.out)
    [ $rc = 0 ] && contains "confirmed: iSerialNumber disabled after the power cycle"
    verdict "--wait with a short power cycle: confirmed"
}

scenario_sigint() {
    fresh
    unserve 0
    serve 0 --slow-block 2000
    iserial-guest-tool run timeout -s KILL $RUN_LIMIT_S usbiserial-setting disable --all \
        >/tmp/int.out 2>&1 &
    runner=$!
    if await 100 grep -q "block held" /tmp/g0.log; then
        # The timeout in between passes the signal on.
        kill -INT $runner
    fi
    wait $runner
    rc=$?
    # The printer takes its block two seconds after the frame.
    await 40 grep -q "MNT_WT  USB_ISERI_SET  data 30 30" /tmp/g0.log
    out=$(cat /tmp/int.out)
    [ $rc = 130 ] && [ "$(writes_of 0)" = 1 ] && grep -q "MNT_WT  USB_ISERI_SET  data 30 30" /tmp/g0.log
    verdict "SIGINT during a slow data block: the block arrives whole"
}

# A printer that takes its data block half a second late must get it, or
# hear that it may have been written; and the next run must be answered.
scenario_slow_block() {
    fresh
    unserve 0
    serve 0 --slow-block 500
    run disable --all
    # Whatever it reported, the printer's own log is the truth.
    sleep 1
    got=$(writes_of 0)
    { [ $rc = 0 ] && contains "written: iSerialNumber disabled" && [ "$got" = 1 ]; } ||
        { [ $rc = 1 ] && contains "may have been written"; }
    verdict "slow data block: the report matches what the printer took" \
        "blocks the printer took: $got"
    run list
    [ $rc = 0 ] && ! contains "no answer"
    verdict "slow data block: the next run is answered"
}

# The window's pass and switch over the printer session, without a window:
# a printer slow to take its block is written whole and its row says so; one
# gone during the block is not shown as switched, and a notice says it may
# have been written.
# session_case KIND NAME FAULT-OPTIONS: one pass and switch; KIND says what
# must come of it: "whole" or "gone".
session_case() {
    kind=$1
    name=$2
    shift 2
    fresh
    unserve 0
    serve 0 "$@"
    out=$(timeout -s KILL $RUN_LIMIT_S iserial-session-run $MODEL 2>&1)
    rc=$?
    switched=false
    contains "^switch .* $(serial_of 0) status 106:" && switched=true
    if [ $kind = whole ]; then
        [ $rc = 0 ] && contains "^pass .* $(serial_of 0) status 102:" && $switched &&
            [ "$(writes_of 0)" = 1 ] && grep -q "MNT_WT  USB_ISERI_SET  data 30 30" /tmp/g0.log
    else
        [ $rc = 0 ] && ! $switched && contains "^notice " && [ "$(writes_of 0)" = 0 ]
    fi
    verdict "$name"
    echo 0 >$(power_file 0)
}

scenario_session() {
    session_case whole "window's pass and switch, slow block: written whole, the row says so" \
        --slow-block 500
    session_case gone "window's pass and switch, gone during the block: not switched, a notice" \
        --cut-power-in-block
}

# Not a check: how usblp reports a pending write that the printer's going
# cuts short, printed for whoever reads the console.
show_write_cut_short() {
    fresh
    unserve 0
    (sleep 0.3; echo 1 >$(power_file 0)) &
    iserial-guest-tool watch-write $(lp_node 0) | sed 's/^/guest: watch-write: /'
    wait
    echo 0 >$(power_file 0)
}

run_all() {
    scenario_list "$1"
    scenario_set_twice
    scenario_slow_block
    scenario_held
    scenario_unplug
    scenario_silent
    scenario_four
    scenario_wait
    scenario_sigint
    scenario_session
}

make_gadget 0 enabled
serve 0
# iserial.only=NAME on the kernel's command line runs that scenario alone.
only=$(sed -n 's/.*iserial\.only=\([^ ]*\).*/\1/p' /proc/cmdline)
if [ -n "$only" ]; then
    $only
    unserve 0
    echo "$passed passed, $failed failed"
    exit
fi
started=$(cut -d' ' -f1 /proc/uptime)
path_name=usblp
run_all /dev/usb/lp
echo "guest: usblp path done at $(cut -d' ' -f1 /proc/uptime) s"
unserve 0
modprobe -r usblp
path_name=libusb
run_all usb:
echo "guest: libusb path done at $(cut -d' ' -f1 /proc/uptime) s (scenarios began at $started s)"
unserve 0
echo "$passed passed, $failed failed"
