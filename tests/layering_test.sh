#!/usr/bin/env bash
# The source folders form floors whose includes only point down:
#   codec     the compression codec: links alone, includes nothing of the other folders
#   platform  the console and the failure model, files, signals, the locale: nothing above it
#   archive   the on-disk layout and its rules: platform and codec
#   commands  add, extract, list, delete, test, volumes: archive, codec, platform
#   front     the command line on top: everything
# Fails, naming the file and the line, where a folder includes one it may not.
# Usage: tests/layering_test.sh [SOURCE_DIR]
set -uo pipefail
source_dir=$(realpath "${1:-$(dirname "$0")/..}")
cd "$source_dir/src" || exit 1

declare -A allowed=(
    [codec]="codec"
    [platform]="platform"
    [archive]="archive platform codec"
    [commands]="commands archive platform codec"
    [front]="front commands archive platform codec"
)

failures=0
for folder in */; do
    folder=${folder%/}
    if [ -z "${allowed[$folder]+set}" ]; then
        echo "src/$folder: a folder the layering does not know; add it to tests/layering_test.sh"
        failures=$((failures + 1))
        continue
    fi
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
        [[ " ${allowed[$folder]} " == *" $target "* ]] && continue
        echo "src/$file:$line: $folder may not include $target: $text"
        failures=$((failures + 1))
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' -r "$folder" \
             --include='*.h' --include='*.cpp' | sed -E 's/^([^:]+):([0-9]+):/\1:\2:/')
done
if [ "$failures" -gt 0 ]; then
    echo "layering: $failures include(s) point up or sideways"
    exit 1
fi
echo "layering: every include points down"
