#!/usr/bin/env bash
# Tests the install rules and the Debian package of a build tree: "cmake --install" with DESTDIR
# puts the program, its manual page and its bash completion in place; "cpack -G DEB" makes a
# package that holds them under the right name and version, and whose larvo runs. When groff is
# there, the manual page must also render without a warning.
# Usage: tests/package_test.sh BUILD_DIR VERSION [SOURCE_DIR]
set -uo pipefail

build_dir=$(realpath "$1")
version=$2
source_dir=$(realpath "${3:-$(dirname "$0")/..}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() { # check WHY COMMAND...: one case, passed when the command succeeds
    local why=$1
    shift
    if "$@" >"$work/check.out" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $why"
        sed 's/^/    /' "$work/check.out"
    fi
}
contains() { grep -qE -- "$2" "$1"; } # contains FILE REGEX
matches() { [[ $1 =~ $2 ]]; }          # matches TEXT REGEX
ran() { [[ $1 -eq 0 ]] || { cat "$2"; false; }; }  # ran STATUS LOG: shows the log on failure
quiet() { cat "$1"; [[ ! -s $1 ]]; }   # quiet FILE: the file is empty

installed_files=(usr/bin/larvo usr/share/man/man1/larvo.1
    usr/share/bash-completion/completions/larvo)

# cmake --install into a throwaway root.
DESTDIR="$work/root" cmake --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1
check "cmake --install runs" ran $? "$work/install.log"
for file in "${installed_files[@]}"; do
    check "cmake --install puts $file in place" test -f "$work/root/$file"
done
check "the installed program is executable" test -x "$work/root/usr/bin/larvo"
check "the completion is installed under the command's name, as bash-completion looks it up" \
    contains "$work/root/usr/share/bash-completion/completions/larvo" '^complete -F _larvo larvo$'

# cpack -G DEB into a scratch directory (its working files go there too).
(cd "$build_dir" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1
check "cpack -G DEB runs" ran $? "$work/cpack.log"
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n 1)
check "cpack makes larvo_${version}_*.deb" test -n "$deb"
if [[ -n $deb ]]; then
    check "the package's file name has the project's version" \
        matches "$(basename "$deb")" "^larvo_${version}_[a-z0-9]+\.deb$"
    dpkg-deb -c "$deb" >"$work/contents" 2>&1
    for file in "${installed_files[@]}"; do
        check "the package holds /$file" contains "$work/contents" " \./$file\$"
    done
    dpkg-deb -I "$deb" >"$work/info" 2>&1
    check "the package is named larvo" contains "$work/info" '^ Package: larvo$'
    check "the package has the project's version" contains "$work/info" "^ Version: ${version}\$"
    check "the package names its maintainer" \
        contains "$work/info" '^ Maintainer: larvo developers <larvo@localhost>$'
    check "the package is in section utils" contains "$work/info" '^ Section: utils$'
    check "the package depends on the C library" contains "$work/info" '^ Depends: .*libc6'

    # The packaged program runs from where it was unpacked: -? prints the usage line, status 255.
    dpkg-deb -x "$deb" "$work/extracted"
    "$work/extracted/usr/bin/larvo" -? </dev/null >"$work/usage" 2>&1
    check "the packaged larvo -? ends with status 255" test $? -eq 255
    check "the packaged larvo -? prints the usage line" \
        contains "$work/usage" '^Usage: larvo \[-\?acdklpqr\] \[-mNNNN\] \[-tDATE TIME\] arcfile'
fi

# The manual page renders without a warning (a typo in a macro shows up here).
if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww "$source_dir/doc/larvo.1" >/dev/null 2>"$work/groff.err"
    check "groff renders the manual page" test $? -eq 0
    check "groff warns about nothing in the manual page" quiet "$work/groff.err"
fi

echo "install and package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
