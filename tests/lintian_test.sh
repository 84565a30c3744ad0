#!/usr/bin/env bash
# Runs Debian's package checks (lintian) on the package "cpack -G DEB" makes from a build tree:
# an error or a warning fails the test; informational tags and overrides are shown, not counted.
# Without lintian the test is skipped (status 77, which CTest reports as skipped).
# Usage: tests/lintian_test.sh BUILD_DIR
set -uo pipefail

build_dir=$(realpath "$1")
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: skipped (scripts/test.sh installs it)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# lintian leaves working files in TMPDIR when it ends; here they go with the scratch directory.
mkdir "$work/tmp"

(cd "$build_dir" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n 1)
[[ -n $deb ]] || { cat "$work/cpack.log"; echo "FAIL: cpack made no .deb"; exit 1; }

# An error or a warning is an "E:" or "W:" line. With --fail-on none, lintian's status no longer
# depends on the tags (nor on how its version weighs overridden ones): non-zero means it could not
# check the package.
TMPDIR="$work/tmp" lintian --fail-on none --display-info --show-overrides "$deb" \
    >"$work/lintian.out" 2>&1
status=$?
echo "lintian $(lintian --print-version) on $(basename "$deb"):"
cat "$work/lintian.out"
if [[ $status -ne 0 ]]; then
    echo "FAIL: lintian could not check the package (status $status)"
    exit 1
fi
if grep -qE '^[EW]: ' "$work/lintian.out"; then
    echo "FAIL: lintian reports errors or warnings"
    exit 1
fi
echo "lintian: no error, no warning"
