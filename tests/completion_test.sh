#!/usr/bin/env bash
# Tests the bash completion script: sources it, sets COMP_WORDS, COMP_CWORD and COMP_LINE as bash
# would for a command line, calls the completion function and compares COMPREPLY.
# Usage: tests/completion_test.sh LARVO_BINARY [SOURCE_DIR]
set -uo pipefail

larvo_binary=$(realpath "$1")
source_dir=$(realpath "${2:-$(dirname "$0")/..}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/files"
ln -s "$larvo_binary" "$work/bin/larvo"
export PATH="$work/bin:$PATH" TZ=UTC LC_ALL=C
cd "$work/files" || exit 1

# A small archive whose members show the awkward names: a backslash path, a blank, a drive.
printf 'Welcome\n' >readme.txt
printf '@echo off\n' >install.bat
mkdir dest
printf 'readme.txt\ninstall.bat\nreadme.txt;DOC\\README.TXT\nreadme.txt;With Space.txt\n' \
    >list.txt
printf 'readme.txt;c:\\setup.exe\n' >drive.txt
larvo -q -a set.arc @list.txt >/dev/null || exit 1
larvo -q -a -i7 locked.arc readme.txt >/dev/null || exit 1
larvo -q -a drive.arc @drive.txt >/dev/null || exit 1
cp set.arc ./-odd.arc

# shellcheck source=/dev/null  # the script under test, found at run time
source "$source_dir/completion/larvo.bash"

passed=0
failed=0

# complete WHY EXPECTED LINE [WORDS...]: LINE is the command line up to the cursor, WORDS the words
# bash splits it into (the last one is the word under the cursor). EXPECTED lists the replies,
# sorted, separated by "|".
complete_case() {
    local why=$1 expected=$2 line=$3
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _larvo
    local actual
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $actual == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: %s\n  line:     %s\n  expected: %s\n  actual:   %s\n' \
            "$why" "$line" "$expected" "$actual"
    fi
}

complete_case "every option letter is offered after a bare -" \
    "-?|-a|-c|-d|-i|-k|-l|-m|-p|-q|-r|-t" \
    "larvo -" larvo -
complete_case "a started option completes to its letter alone" \
    "-l" \
    "larvo -q -l" larvo -q -l
complete_case "-p completes the directory of its attached path, with a slash" \
    "-pdest/" \
    "larvo -pde" larvo -pde
complete_case "the archive name completes from the files" \
    "set.arc" \
    "larvo -q se" larvo -q se
complete_case "unpacking offers every member, quoted for the shell, not the files on disk" \
    'DOC\\README.TXT|With\ Space.txt|install.bat|readme.txt' \
    "larvo set.arc " larvo set.arc ""
complete_case "members match without regard to case, as larvo compares them" \
    "readme.txt" \
    "larvo set.arc REA" larvo set.arc REA
complete_case "a backslash typed in the word is read as the shell reads it" \
    'DOC\\README.TXT' \
    'larvo set.arc DOC\\r' larvo set.arc 'DOC\\r'
complete_case "names already given do not stop the completion of the next one" \
    "install.bat" \
    "larvo set.arc readme.txt in" larvo set.arc readme.txt in
complete_case "deleting offers members too" \
    "install.bat" \
    "larvo -d set.arc i" larvo -d set.arc i
complete_case "-i is passed on, so an archive with an identifier can be listed" \
    "readme.txt" \
    "larvo -i7 locked.arc r" larvo -i7 locked.arc r
complete_case "without its -i an archive with an identifier gives nothing, and no error text" \
    "" \
    "larvo locked.arc r" larvo locked.arc r
complete_case "an archive that does not exist gives nothing" \
    "" \
    "larvo missing.arc " larvo missing.arc ""
complete_case "a member with a drive: bash splits at the colon, so the reply starts behind it" \
    '\\setup.exe' \
    'larvo drive.arc c:\\s' larvo drive.arc c : '\\s'
complete_case "the cursor right behind a colon: the reply does not repeat the colon" \
    '\\setup.exe' \
    'larvo drive.arc c:' larvo drive.arc c :
complete_case "adding completes files, not members" \
    "readme.txt" \
    "larvo -a set.arc rea" larvo -a set.arc rea
complete_case "adding completes a directive file after @" \
    "@list.txt" \
    "larvo -a set.arc @li" larvo -a set.arc @li
complete_case "listing takes no names" \
    "" \
    "larvo -l set.arc " larvo -l set.arc ""
complete_case "the TIME of -t is not completed as a file" \
    "" \
    "larvo -a -t12-25-93 " larvo -a -t12-25-93 ""
complete_case "a TIME split by bash at its colons is one word: the archive name comes next" \
    "set.arc" \
    "larvo -a -t12-25-93 10:30:00 s" larvo -a -t12-25-93 10 : 30 : 00 s
complete_case "an absolute path is an archive name, not a /-option" \
    "readme.txt" \
    "larvo $PWD/set.arc rea" larvo "$PWD/set.arc" rea
complete_case "a /-option counts as an option" \
    "install.bat" \
    "larvo /d set.arc in" larvo /d set.arc in
complete_case "every long option is offered after --" \
    "--|--codepage=|--help|--overwrite=|--recursive|--replace|--stdout|--test|--threads=|--verbose|--version" \
    "larvo --" larvo --
complete_case "a started long option completes to the options it begins" \
    "--verbose|--version" \
    "larvo -l --ver" larvo -l --ver
complete_case "an option with a value completes up to its =" \
    "--threads=" \
    "larvo -a --th" larvo -a --th
complete_case "--codepage= offers the code pages; bash splits at the =, so the reply starts behind it" \
    "860|861|862|863|864|865|866|869" \
    "larvo --codepage=86" larvo --codepage = 86
complete_case "after -- the archive name may begin with -" \
    "-odd.arc" \
    "larvo -- -o" larvo -- -o
complete_case "the members of an archive whose name begins with - are listed through --" \
    "readme.txt" \
    "larvo -- -odd.arc rea" larvo -- -odd.arc rea
complete_case "long options before the archive do not hide its members" \
    "install.bat" \
    "larvo --verbose --threads=2 set.arc i" larvo --verbose --threads = 2 set.arc i
complete_case "--codepage is passed on to the listing of the members" \
    "readme.txt" \
    "larvo --codepage=850 set.arc REA" larvo --codepage = 850 set.arc REA
complete_case "with --test every word is an archive: files, not members" \
    "set.arc" \
    "larvo --test drive.arc se" larvo --test drive.arc se

echo "completion: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
