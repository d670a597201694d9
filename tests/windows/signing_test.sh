#!/usr/bin/env bash
# Signing the Windows release files as tools/package-windows --sign does,
# with a throwaway code-signing certificate made here: every signed file
# passes osslsigncode's check against that certificate, the password never
# shows on osslsigncode's command line, a wrong password signs nothing, and
# a key without a password needs none.
#   signing_test.sh <win32/sign-file> <unsigned release file>...
set -u
sign_file=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/iserial-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Blanks, quotes and a dollar sign: the password must reach osslsigncode whole.
password='throw away "key" $1'
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=usbiserial-setting test" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
    2>"$work/openssl.log" &&
    PFX_PASSWORD=$password openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" \
        -out "$work/key.pfx" -passout env:PFX_PASSWORD 2>>"$work/openssl.log" &&
    openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/open.pfx" \
        -passout pass: 2>>"$work/openssl.log" ||
    {
        cat "$work/openssl.log"
        echo "FAIL: openssl made no certificate"
        exit 1
    }

# The osslsigncode that sign-file finds writes down every command line it
# is given.
real=$(command -v osslsigncode) || {
    echo "FAIL: no osslsigncode"
    exit 1
}
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/command-lines"
exec "$real" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
export PATH="$work/bin:$PATH"

verified() { osslsigncode verify -CAfile "$work/cert.pem" "$1" >"$work/verify.log" 2>&1; }

for file in "$@"; do
    name=$(basename "$file")
    if verified "$file"; then
        fail "$name is signed as built, before any signing"
    fi
    if ! USBISERIAL_SIGN_PASSWORD=$password "$sign_file" "$work/key.pfx" "$file" "$work/$name"; then
        fail "$name was not signed"
        continue
    fi
    if ! verified "$work/$name"; then
        fail "the signature of $name does not verify:"
        cat "$work/verify.log"
    fi
done
if [[ $(grep -c '^sign ' "$work/command-lines") != "$#" ]]; then
    fail "osslsigncode was not run once for each file: $(cat "$work/command-lines")"
fi
if grep -qF -e "$password" -e "throw away" "$work/command-lines"; then
    fail "the password was on osslsigncode's command line"
fi

first=$1
if USBISERIAL_SIGN_PASSWORD=wrong "$sign_file" "$work/key.pfx" "$first" "$work/wrong.exe" \
    2>"$work/wrong.log"; then
    fail "a wrong password signed"
fi
[[ ! -e "$work/wrong.exe" && ! -e "$work/wrong.exe.partial" ]] ||
    fail "a wrong password left a file behind"
grep -q "could not sign" "$work/wrong.log" || fail "a wrong password went unexplained"

if ! (unset USBISERIAL_SIGN_PASSWORD && "$sign_file" "$work/open.pfx" "$first" "$work/open.exe") ||
    ! verified "$work/open.exe"; then
    fail "a key without a password did not sign with USBISERIAL_SIGN_PASSWORD unset"
fi
exit $((failures > 0))
