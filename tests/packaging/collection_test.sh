#!/bin/sh
# The Ansible collection's tarball: built by tools/build-collection with the
# project's version, and usable once installed (its modules find their
# shared code and their documentation).
#   collection_test.sh SOURCE_DIR VERSION
set -eu
source_dir=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

tarball=$("$source_dir/tools/build-collection" "$work/out")
[ "$(basename "$tarball")" = "iserial-usbiserial-$version.tar.gz" ] ||
    fail "the tarball is $(basename "$tarball"), not of version $version (galaxy.yml and CMakeLists.txt disagree)"
for file in README.md plugins/modules/usbiserial_info.py plugins/modules/usbiserial_setting.py \
    plugins/module_utils/usbiserial.py plugins/doc_fragments/usbiserial.py meta/runtime.yml; do
    tar tzf "$tarball" | grep -qx "$file" || fail "the tarball lacks $file"
done

ansible-galaxy collection install "$tarball" -p "$work/collections" >/dev/null
export ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_HOME="$work/home" \
    ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_NOCOLOR=1
for module in usbiserial_info usbiserial_setting; do
    ansible-doc "iserial.usbiserial.$module" >"$work/doc" 2>&1 || fail "ansible-doc $module failed"
    grep -q "RETURN VALUES:" "$work/doc" || fail "ansible-doc shows no return values for $module"
done
# /bin/false lists nothing: the installed module runs and says so in words.
ansible localhost -c local -i localhost, -e "ansible_python_interpreter=$(command -v python3)" \
    -m iserial.usbiserial.usbiserial_info -a executable=/bin/false >"$work/run" 2>&1 || true
grep -q "/bin/false ended with exit status 1 and gave no result" "$work/run" ||
    fail "the installed usbiserial_info did not run: $(cat "$work/run")"
exit $failed
