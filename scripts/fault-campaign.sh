#!/usr/bin/env bash
# Builds larvo (Debug, in build/test) and runs the fault-injection campaign of
# tests/fault_campaign.sh against it for a set time: libfiu's fiu-run makes larvo's file and
# memory calls fail at random while it packs, appends, splits into volumes, deletes and unpacks,
# and every round is checked for a damaged archive, a lost or partial file, a temporary file left
# behind and a status other than 255 after a failure. Each finding prints the command that
# replays its round; the figures per scenario and per failure point come at the end.
# Usage: scripts/fault-campaign.sh [SECONDS [BASE_SEED]]
#   default: 1800 s (half an hour) and a random base seed, printed; the test suite runs the same
#   campaign for 60 s with base seed 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
seed_option=()
[ $# -lt 2 ] || seed_option=(--seed "$2")

# The campaign's round directories and larvo's scratch files go below a directory of its own,
# removed however the script ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export TMPDIR=$scratch

scripts/ensure-deps.sh fiu-utils
# A plain build: the sanitizers' run-times do not mix with libfiu's preload.
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DLARVO_WERROR=ON >/dev/null
cmake --build build/test -j"$(nproc)" --target larvo
tests/fault_campaign.sh --larvo build/test/larvo --seconds "$seconds" "${seed_option[@]}"
