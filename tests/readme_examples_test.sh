#!/usr/bin/env bash
# Runs the examples of README.md's user's guide, so that the guide says what larvo really does.
#
# An example is a fenced block with the info string "sh example". When the next fenced block
# follows it with only blank lines between and has the info string "text output", the example's
# output (standard output and standard error) must equal that block; trailing line ends are not
# compared, since a block cannot show that the last line lacks one. Each example runs with
# "bash -e -o pipefail" in a fresh directory holding copies of samples/, with the larvo under
# test first on PATH, TZ=UTC, LC_ALL=C and standard input from /dev/null; it fails when it ends
# with a non-zero status or prints something else.
#
# Usage: tests/readme_examples_test.sh LARVO_BINARY [SOURCE_DIR] [--show]
#   --show  prints every example's output as it ran.
set -uo pipefail

larvo_binary=$(realpath "$1")
source_dir=$(realpath "${2:-$(dirname "$0")/..}")
show=0
[[ ${3-} == --show ]] && show=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/blocks"
ln -s "$larvo_binary" "$work/bin/larvo"

# Splits README.md into blocks/N.sh, blocks/N.expected (when an output block follows) and
# blocks/N.title (the heading above the example).
awk -v dir="$work/blocks" '
    in_block == "other" && /^```/ { in_block = ""; next }
    in_block == "other" { next }
    /^#+ / && !in_block { title = $0; sub(/^#+ /, "", title) }
    in_block == "example" && /^```[[:space:]]*$/ { in_block = ""; pending = 1; next }
    in_block == "output" && /^```[[:space:]]*$/ { in_block = ""; next }
    in_block == "example" { print > (dir "/" count ".sh"); next }
    in_block == "output" { print > (dir "/" count ".expected"); next }
    /^```sh example[[:space:]]*$/ {
        count++
        in_block = "example"
        printf "" > (dir "/" count ".sh")
        print title > (dir "/" count ".title")
        next
    }
    /^```text output[[:space:]]*$/ {
        if (!pending) {
            print "output block without an example before it, line " NR > "/dev/stderr"
            exit 2
        }
        in_block = "output"
        printf "" > (dir "/" count ".expected")
        pending = 0
        next
    }
    /^[[:space:]]*$/ { next }
    { pending = 0 }
    /^```/ { in_block = "other"; next }
    END { if (in_block != "") { print "unclosed block at the end" > "/dev/stderr"; exit 2 } }
' "$source_dir/README.md" || exit 1

count=$(find "$work/blocks" -name '*.sh' | wc -l)
if [[ $count -eq 0 ]]; then
    echo "no examples found in README.md"
    exit 1
fi

passed=0
failed=0
for ((n = 1; n <= count; n++)); do
    title=$(cat "$work/blocks/$n.title")
    run="$work/run$n"
    mkdir "$run"
    cp "$source_dir"/samples/* "$run/"
    chmod u+w "$run"/*
    (
        cd "$run" &&
            PATH="$work/bin:$PATH" TZ=UTC LC_ALL=C HOME="$run" \
                timeout 60 bash -e -o pipefail "$work/blocks/$n.sh" </dev/null
    ) >"$work/actual$n" 2>&1
    status=$?
    if ((show)); then
        printf '== example %d (%s)\n' "$n" "$title"
        sed 's/^/    /' "$work/blocks/$n.sh"
        echo "-- output:"
        cat "$work/actual$n"
        # The listing's last line has no line end.
        [[ -s $work/actual$n && $(tail -c1 "$work/actual$n" | wc -l) -eq 0 ]] && echo
        echo "-- status $status"
    fi
    problem=""
    if [[ $status -ne 0 ]]; then
        problem="ended with status $status"
    elif [[ -f $work/blocks/$n.expected ]] &&
        [[ $(cat "$work/blocks/$n.expected") != "$(cat "$work/actual$n")" ]]; then
        problem="printed something else"
    fi
    if [[ -z $problem ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: example %d (%s) %s\n' "$n" "$title" "$problem"
        if [[ -f $work/blocks/$n.expected ]]; then
            diff -u --label expected --label actual "$work/blocks/$n.expected" "$work/actual$n"
        else
            cat "$work/actual$n"
        fi
    fi
done

echo "readme examples: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
