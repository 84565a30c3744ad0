#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (of whichever version the machine has) and runs
# each for a set time, growing its corpus in build/fuzz/corpus/TARGET from the seeds in
# fuzz/corpus. A crash, a leak, undefined behaviour, an input that runs for more than 10 s or one
# that needs more than 2 GiB fails the run; libFuzzer writes that input to build/fuzz/ (crash-*,
# leak-*, timeout-*, oom-*), and "build/fuzz/fuzz/TARGET FILE" replays it.
# Usage: scripts/fuzz-campaign.sh [SECONDS_PER_TARGET [TARGET...]]
#   default: 1800 s (half an hour) for each of the four targets; scripts/test.sh runs this script
#   for LARVO_FUZZ_SECONDS (60 s) per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
[ $# -eq 0 ] || shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(archive_list_fuzzer decoder_fuzzer decoder_differential_fuzzer extract_fuzzer
    round_trip_fuzzer)

# A fuzz target makes a scratch directory in TMPDIR and, stopped by its time limit, leaves it
# there: the runs get a TMPDIR of this script's own, removed however the script ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export TMPDIR=$scratch

compiler=$(scripts/ensure-deps.sh --fuzz-compiler)
jobs=$(nproc)
echo "== fuzzing with $compiler, ${seconds}s per target"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLARVO_FUZZ=ON -DLARVO_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$jobs"

failed=()
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$target"/* "$corpus/" 2>/dev/null || true
  echo "-- $target"
  set +e
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus" 2>&1 |
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss|INFO: Done|==[0-9]+==|SUMMARY|Test unit written)'
  # libFuzzer ends with a non-zero status on any finding; PIPESTATUS holds its status.
  status=${PIPESTATUS[0]}
  set -e
  # An interrupt (Ctrl-C) reaches libFuzzer, which stops with status 72: the campaign stops there
  # too, rather than going on to the next target.
  [ "$status" -ne 72 ] || exit 130
  if [ "$status" -ne 0 ]; then
    echo "fuzz target $target failed (status $status)"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed"
