#!/usr/bin/env bash
# Tests the install rules and the Debian package of a build tree: "cmake --install" with DESTDIR
# puts the program, its compressed manual page, its bash completion, the copyright file and the
# user's guide README.md in place; "cpack -G DEB" makes a package that holds them and the
# Debian-only files (changelog, lintian overrides) under the right name and version, whose larvo
# runs, whose changelog names that version and whose copyright file carries LICENSE. When groff
# is there, the manual page must also render without a warning. (Debian's own checks are
# tests/lintian_test.sh.)
# Usage: tests/package_test.sh BUILD_DIR PACKAGE_VERSION [SOURCE_DIR]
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
same_bytes() { cmp -- "$1" "$2"; }     # same_bytes FILE FILE

installed_files=(usr/bin/larvo usr/share/man/man1/larvo.1.gz
    usr/share/bash-completion/completions/larvo usr/share/doc/larvo/copyright
    usr/share/doc/larvo/README.md)
debian_files=(usr/share/doc/larvo/changelog.Debian.gz usr/share/lintian/overrides/larvo)

# cmake --install into a throwaway root.
DESTDIR="$work/root" cmake --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1
check "cmake --install runs" ran $? "$work/install.log"
for file in "${installed_files[@]}"; do
    check "cmake --install puts $file in place" test -f "$work/root/$file"
done
for file in "${debian_files[@]}"; do
    check "cmake --install leaves the Debian-only /$file out" test ! -e "$work/root/$file"
done
check "the installed program is executable" test -x "$work/root/usr/bin/larvo"
check "the installed manual page is doc/larvo.1, gzip-compressed" \
    same_bytes <(gzip -dc "$work/root/usr/share/man/man1/larvo.1.gz") "$source_dir/doc/larvo.1"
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
    for file in "${installed_files[@]}" "${debian_files[@]}"; do
        check "the package holds /$file" contains "$work/contents" " \./$file\$"
    done
    dpkg-deb -I "$deb" >"$work/info" 2>&1
    check "the package is named larvo" contains "$work/info" '^ Package: larvo$'
    check "the package has the project's version" contains "$work/info" "^ Version: ${version}\$"
    check "the package names the project's list as its maintainer" \
        contains "$work/info" '^ Maintainer: larvo developers <larvo-devel@lists\.larvo\.org>$'
    check "the package is in section utils" contains "$work/info" '^ Section: utils$'
    check "the package depends on the C library" contains "$work/info" '^ Depends: .*libc6'
    check "the package recommends bash-completion, which reads the completion" \
        contains "$work/info" '^ Recommends: bash-completion$'

    dpkg-deb -x "$deb" "$work/extracted"
    doc="$work/extracted/usr/share/doc/larvo"
    check "the changelog's newest entry is the package's version" \
        matches "$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)" "^larvo \(${version//./\\.}\) "
    # The copyright file's licence paragraph, unindented (" ." is an empty line), is LICENSE's
    # permission notice.
    sed -n '/^License: /,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' \
        >"$work/licence.packaged"
    sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" >"$work/licence.source"
    check "the copyright file names the copyright holder" \
        contains "$doc/copyright" '^Copyright: 2026 The larvo developers$'
    check "the copyright file carries LICENSE's permission notice" \
        same_bytes "$work/licence.packaged" "$work/licence.source"

    # The packaged program runs from where it was unpacked: -? prints the usage line, status 255.
    "$work/extracted/usr/bin/larvo" -? </dev/null >"$work/usage" 2>&1
    check "the packaged larvo -? ends with status 255" test $? -eq 255
    check "the packaged larvo -? prints the usage line" \
        contains "$work/usage" '^Usage: larvo \[-\?acdklpqr\] \[-mNNNN\] \[-tDATE TIME\] arcfile'
fi

check "the installed user's guide is README.md" \
    same_bytes "$work/root/usr/share/doc/larvo/README.md" "$source_dir/README.md"

# The manual page renders without a warning (a typo in a macro shows up here).
if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww "$source_dir/doc/larvo.1" >/dev/null 2>"$work/groff.err"
    check "groff renders the manual page" test $? -eq 0
    check "groff warns about nothing in the manual page" quiet "$work/groff.err"
fi

echo "install and package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
