#!/usr/bin/env bash
# Builds larvo (Release) and runs its main job on the sample files: pack, list, unpack, compare.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLARVO_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
larvo="$PWD/build/release/larvo"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r samples "$work/in"
cd "$work/in"
echo "== larvo -a demo.arc *"
"$larvo" -a ../demo.arc *
echo
echo "== larvo -l demo.arc"
"$larvo" -l ../demo.arc
echo
mkdir ../out && cd ../out
echo "== larvo demo.arc (unpack)"
"$larvo" ../demo.arc
echo
if diff -r "$work/in" "$work/out" >/dev/null; then
  echo "unpacked files are identical to the originals"
else
  echo "unpacked files differ from the originals" >&2
  exit 1
fi
