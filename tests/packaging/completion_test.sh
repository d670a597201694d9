#!/usr/bin/env bash
# The bash completion of usbiserial-setting, as bash runs it on Tab.
#   completion_test.sh <completion script>
set -u
source "$1"
failures=0
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _usbiserial_setting
    local got="${COMPREPLY[*]}"
    if [[ "$got" != "$want" ]]; then
        echo "FAIL: [$*] completes to '$got', not '$want'"
        failures=$((failures + 1))
    fi
}
expect "list enable disable watch --help --version" usbiserial-setting ""
expect "enable" usbiserial-setting en
expect "--model --json --help" usbiserial-setting list --
expect "--node --all --model --dry-run --wait --json --help" usbiserial-setting disable -
expect "--dry-run" usbiserial-setting enable SN1 --d
expect "qm-vt840 vt-kb7" usbiserial-setting list --model ""
expect "vt-kb7" usbiserial-setting enable --all --model v
expect "qm-vt840" usbiserial-setting enable --all --model = q
expect "" usbiserial-setting enable SN1 ""
expect "enable disable" usbiserial-setting watch ""
expect "--stop-after" usbiserial-setting watch disable --s
expect "" usbiserial-setting watch disable --stop-after ""
[[ $(complete -p usbiserial-setting) == "complete -F _usbiserial_setting usbiserial-setting" ]] ||
    { echo "FAIL: not registered for usbiserial-setting"; failures=$((failures + 1)); }
exit $((failures > 0))
