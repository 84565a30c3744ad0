#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (of whichever version the machine has) and runs
# each for a set time, growing its corpus in build/fuzz/corpus/TARGET from the seeds in
# fuzz/corpus. A crash, a leak, undefined behaviour, an input that runs for more than 10 s or one
# that needs more than 2 GiB fails the run; libFuzzer writes that input to build/fuzz/ (crash-*,
# leak-*, timeout-*, oom-*), and "build/fuzz/fuzz/TARGET FILE" replays it.
# Usage: scripts/fuzz-campaign.sh [SECONDS_PER_TARGET [TARGET...]]
#   default: 1800 s (half an hour) for each of the five targets; scripts/test.sh runs this script
#   for LARVO_FUZZ_SECONDS (60 s) per target.
# LARVO_FUZZ_JOBS sets how many targets run at a time (default: one per core);
# LARVO_FUZZ_BUILD_ONLY=1 builds the targets and fuzzes nothing (scripts/test.sh builds them
# while other stages run, and fuzzes when the cores are free).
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
# One fuzzer per core: each target is one process, so two cores fuzz two targets at a time.
jobs=${LARVO_FUZZ_JOBS:-$(nproc)}
echo "== fuzzing with $compiler, ${seconds}s per target, $jobs at a time"
generator=()
if [ ! -f build/fuzz/CMakeCache.txt ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake "${generator[@]}" -S . -B build/fuzz -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARVO_FUZZ=ON -DLARVO_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j"$(nproc)"
[ "${LARVO_FUZZ_BUILD_ONLY:-0}" = 0 ] || exit 0

# Runs one process of a target; its report goes to $scratch/TARGET.PIECE.log and its status to
# $scratch/TARGET.PIECE.status. The processes of one target share its corpus.
fuzz_piece() { # fuzz_piece TARGET PIECE SECONDS
  local target=$1 piece=$2 time=$3 corpus=build/fuzz/corpus/$1 status
  set +e
  "build/fuzz/fuzz/$target" -max_total_time="$time" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus" \
    >"$scratch/$target.$piece.out" 2>&1
  # libFuzzer ends with a non-zero status on any finding.
  status=$?
  set -e
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss|INFO: Done|==[0-9]+==|SUMMARY|Test unit written)' \
    "$scratch/$target.$piece.out" >"$scratch/$target.$piece.log" || true
  echo "$status" >"$scratch/$target.$piece.status"
}

# Every target gets its seconds of one core. The targets run $jobs at a time; those left for a
# last round that would leave cores idle are run as several processes each, for a share of the
# seconds, so that every core fuzzes to the end and the run is no longer than it must be.
pieces=() # "TARGET PIECE SECONDS"
whole=$(( ${#targets[@]} / jobs * jobs ))
left=$(( ${#targets[@]} - whole ))
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  mkdir -p "build/fuzz/corpus/$target"
  cp -n "fuzz/corpus/$target"/* "build/fuzz/corpus/$target/" 2>/dev/null || true
  processes=1
  if [ "$i" -ge "$whole" ] && [ $((jobs / left)) -gt 1 ] && [ $((seconds / (jobs / left))) -gt 0 ]; then
    processes=$((jobs / left))
  fi
  for ((piece = 0; piece < processes; piece++)); do
    pieces+=("$target $piece $((seconds / processes))")
  done
done

running=0
for entry in "${pieces[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086 # the entry is three words
  fuzz_piece $entry &
  running=$((running + 1))
done
wait || true

failed=()
interrupted=false
for target in "${targets[@]}"; do
  echo "-- $target"
  for log in "$scratch/$target".*.log; do cat "$log" 2>/dev/null || true; done
  for status_file in "$scratch/$target".*.status; do
    status=$(cat "$status_file" 2>/dev/null || echo 1)
    # An interrupt (Ctrl-C) reaches libFuzzer, which stops with status 72: the campaign stops
    # there too.
    [ "$status" -ne 72 ] || interrupted=true
    if [ "$status" -ne 0 ] && [ "$status" -ne 72 ]; then
      echo "fuzz target $target failed (status $status)"
      failed+=("$target")
    fi
  done
done
! $interrupted || exit 130
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed"
