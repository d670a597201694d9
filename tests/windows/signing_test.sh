#!/usr/bin/env bash
# Signing the Windows release files as tools/package-windows --sign does,
# with a throwaway code-signing certificate made here: every signed file
# passes osslsigncode's check against that certificate, the password never
# shows on osslsigncode's command line, a wrong password signs nothing, and
# a key without a password needs none. Keys whose certificate Windows would
# refuse (expired or not yet valid, not for code signing, not the key's own) and a file
# without a key sign nothing and say why, and a time-stamping server
# reaches osslsigncode's command line (there is no network to reach it).
#   signing_test.sh <win32/sign-file> <unsigned release file>...
set -u
sign_file=$1
shift
source "$(dirname "$0")/shell_test.sh" signing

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
grep -q "wrong password" "$work/wrong.log" || fail "a wrong password went unexplained"

if ! (unset USBISERIAL_SIGN_PASSWORD && "$sign_file" "$work/open.pfx" "$first" "$work/open.exe") ||
    ! verified "$work/open.exe"; then
    fail "a key without a password did not sign with USBISERIAL_SIGN_PASSWORD unset"
fi

# Keys that must sign nothing, each made without a password.
made() {
    "$@" >>"$work/openssl.log" 2>&1 || {
        cat "$work/openssl.log"
        echo "FAIL: $*"
        exit 1
    }
}
pfx() {
    made openssl pkcs12 -export -inkey "$work/$1.key" -in "$work/$1.pem" -out "$work/$2.pfx" \
        -passout pass: "${@:3}"
}
certificate() {
    made openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" \
        -keyout "$work/$1.key" -out "$work/$1.pem" "${@:2}"
    pfx "$1" "$1"
}
certificate server -addext extendedKeyUsage=serverAuth
certificate other -addext extendedKeyUsage=codeSigning
made openssl pkcs12 -export -nokeys -in "$work/other.pem" -out "$work/certificate-only.pfx" \
    -passout pass:
# openssl req cannot date a certificate in the past; openssl ca can.
mkdir "$work/ca"
touch "$work/ca/index.txt"
echo 01 >"$work/ca/serial"
printf '%s\n' "[ca]" "default_ca = past" "[past]" "database = $work/ca/index.txt" \
    "new_certs_dir = $work/ca" "serial = $work/ca/serial" "default_md = sha256" "policy = any" \
    "[any]" "commonName = supplied" "[code]" "extendedKeyUsage = codeSigning" >"$work/ca.cnf"
dated() {
    made openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$work/$1.key" \
        -out "$work/$1.csr"
    made openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/$1.key" \
        -in "$work/$1.csr" -startdate "$2" -enddate "$3" -extensions code -notext \
        -out "$work/$1.pem"
    pfx "$1" "$1"
}
dated expired 20200101000000Z 20200201000000Z
dated future 20990101000000Z 21000101000000Z
# openssl will not put a certificate beside a key it does not belong to.
pfx other other-plain -keypbe NONE -certpbe NONE -nomac
pfx server server-plain -keypbe NONE -certpbe NONE -nomac
made "$(dirname "$0")/mismatched_pfx.py" "$work/other-plain.pfx" "$work/server-plain.pfx" \
    "$work/mismatched.pfx"

signings=$(wc -l <"$work/command-lines")
refused() {
    local name=$1 says=$2
    rm -f "$work/refused.exe"
    if (unset USBISERIAL_SIGN_PASSWORD && "$sign_file" "$work/$name.pfx" "$first" \
        "$work/refused.exe" 2>"$work/refused.log"); then
        fail "the $name key signed"
    fi
    grep -qF -- "$says" "$work/refused.log" ||
        fail "the $name key was refused without saying '$says': $(cat "$work/refused.log")"
    [[ ! -e "$work/refused.exe" && ! -e "$work/refused.exe.partial" ]] ||
        fail "the $name key left a file behind"
}
refused expired "expired on Feb  1 00:00:00 2020 GMT"
refused future "is not valid before Jan  1 00:00:00 2099 GMT"
refused server "is not for code signing"
refused mismatched "no certificate in it belongs to its private key"
refused certificate-only "holds no private key"
[[ $(wc -l <"$work/command-lines") == "$signings" ]] ||
    fail "osslsigncode ran for a refused key: $(tail -n +$((signings + 1)) "$work/command-lines")"

# A time-stamping server, given either way, reaches osslsigncode. None
# answers here (no network), so the signing fails, and leaves nothing.
server=http://127.0.0.1:9/timestamp
for way in option environment; do
    rm -f "$work/stamped.exe"
    : >"$work/command-lines"
    if [[ $way == option ]]; then
        ask=("$sign_file" --timestamp "$server")
    else
        ask=(env USBISERIAL_SIGN_TIMESTAMP="$server" "$sign_file")
    fi
    if (unset USBISERIAL_SIGN_PASSWORD && "${ask[@]}" "$work/open.pfx" "$first" \
        "$work/stamped.exe" 2>"$work/stamped.log"); then
        fail "signing with a time-stamping server that is not there succeeded ($way)"
    fi
    grep -q -- "-ts $server " "$work/command-lines" ||
        fail "the server given by $way did not reach osslsigncode: $(cat "$work/command-lines")"
    [[ ! -e "$work/stamped.exe" && ! -e "$work/stamped.exe.partial" ]] ||
        fail "a failed time-stamped signing left a file behind ($way)"
done
exit $((failures > 0))
