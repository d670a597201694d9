#!/bin/sh
# What an install puts on the system, and what a packager is told.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

DESTDIR="$work/root" cmake --install "$build_dir" >/dev/null
for file in usr/local/share/doc/usbiserial-setting/copyright \
    usr/lib/udev/rules.d/70-usbiserial-setting.rules \
    usr/local/bin/qm-vt840-usbiserial-setting usr/local/bin/vt-kb7-usbiserial-setting; do
    [ -f "$work/root/$file" ] || fail "the install lacks /$file"
done
if [ -f "$work/root/usr/local/share/doc/usbiserial-setting/copyright" ]; then
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$work/root/usr/local/share/doc/usbiserial-setting/copyright" ||
        fail "the copyright file is not in Debian's machine-readable format"
fi

# A build for installing, with the placeholder IDs, says so; one with real
# IDs does not.
cmake -S "$source_dir" -B "$work/placeholder" -G Ninja -DISERIAL_BUILD_TESTS=OFF \
    >/dev/null 2>"$work/placeholder.err" || fail "configuring with the placeholder IDs failed"
grep -q 'QM-VT840 uses the placeholder USB ID 1209:0001' "$work/placeholder.err" ||
    fail "no warning about the QM-VT840's placeholder ID"
grep -q 'VT-KB7 uses the placeholder USB ID 1209:0002' "$work/placeholder.err" ||
    fail "no warning about the VT-KB7's placeholder ID"
cmake -S "$source_dir" -B "$work/real" -G Ninja -DISERIAL_BUILD_TESTS=OFF \
    -DQMVT840_VENDOR_ID=04b8 -DQMVT840_PRODUCT_ID=0e28 \
    -DVTKB7_VENDOR_ID=04b8 -DVTKB7_PRODUCT_ID=0e29 >/dev/null 2>"$work/real.err" ||
    fail "configuring with real IDs failed"
if grep -q 'placeholder' "$work/real.err"; then fail "a warning although the IDs are set"; fi

[ $failed -eq 0 ] && echo "install and packaging checks passed"
exit $failed
