#!/usr/bin/env bash
# The installer of a signed release, made as tools/package-windows --sign
# makes it (the programs signed before they are packed, the uninstaller as
# the installer is made, the installer after) with a throwaway certificate,
# installed silently under Wine: every program in the installed folder, the
# uninstaller included, verifies against that certificate. Runs in the Wine
# prefix of tools/test-windows (WINEPREFIX).
#   signed_installer_test.sh <wine64> <makensis> <win32 source folder>
#                            <folder of the release files> <version> <MSI upgrade code>
set -u
wine=$1 makensis=$2 win32=$3 release_files=$4 version=$5 upgrade_code=$6
source "$(dirname "$0")/shell_test.sh" signed-installer
: "${WINEPREFIX:?runs in the Wine prefix of tools/test-windows}"
installed="$WINEPREFIX/drive_c/Program Files/usbiserial-setting"
[[ ! -e $installed ]] || {
    echo "FAIL: installed already: $installed"
    exit 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=usbiserial-setting test" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
    2>"$work/openssl.log" &&
    openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/key.pfx" \
        -passout pass: 2>>"$work/openssl.log" ||
    {
        cat "$work/openssl.log"
        echo "FAIL: openssl made no certificate"
        exit 1
    }
unset USBISERIAL_SIGN_PASSWORD USBISERIAL_SIGN_TIMESTAMP
sign=("$win32/sign-file" "$work/key.pfx")

mkdir "$work/stage"
cp "$release_files/README.txt" "$work/stage/"
for program in qm-vt840-usbiserial-setting vt-kb7-usbiserial-setting usbiserial-setting; do
    "${sign[@]}" "$release_files/$program.exe" "$work/stage/$program.exe" ||
        fail "$program.exe was not signed"
done
"$makensis" -V2 "-DVERSION=$version" "-DSOURCE_DIR=$work/stage" "-DOUTFILE=$work/unsigned-setup.exe" \
    "-DMSI_UPGRADE_CODE=$upgrade_code" "-DSIGN_COMMAND=\"${sign[0]}\" \"${sign[1]}\"" \
    "$win32/installer.nsi" || {
    echo "FAIL: makensis"
    exit 1
}
"${sign[@]}" "$work/unsigned-setup.exe" "$work/setup.exe" || fail "the installer was not signed"

"$wine" "$work/setup.exe" /S || fail "the silent install ended with $?"
[[ -e "$installed/Uninstall.exe" ]] || fail "no Uninstall.exe in $installed"
count=0
for program in "$installed"/*.exe; do
    [[ -e $program ]] || continue
    count=$((count + 1))
    osslsigncode verify -CAfile "$work/cert.pem" "$program" >"$work/verify.log" 2>&1 || {
        fail "$(basename "$program") does not verify:"
        cat "$work/verify.log"
    }
done
((count == 4)) || fail "$count programs installed, not the three and the uninstaller"

# The uninstaller hands its work to a copy of itself and returns at once.
"$wine" "C:\\Program Files\\usbiserial-setting\\Uninstall.exe" /S
for _ in $(seq 60); do
    [[ -e $installed ]] || break
    sleep 0.5
done
[[ ! -e $installed ]] || fail "the silent uninstall left $installed"
exit $((failures > 0))
