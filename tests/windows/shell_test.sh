# Sourced by the shell tests of this folder, with a name for the scratch
# folder: $work, a scratch folder removed when the test ends, and fail,
# which says what failed and counts it; the test ends with
# `exit $((failures > 0))`.
work=$(mktemp -d "${TMPDIR:-/tmp}/iserial-$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
