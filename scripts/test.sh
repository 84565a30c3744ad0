#!/usr/bin/env bash
# Builds larvo and runs every test: the unit and command tests with warnings as errors, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a bounded
# time. Any failure, a fuzzer's crash included, fails the run.
# LARVO_FUZZ_SECONDS sets how long each fuzz target runs (default 60; 0 skips fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh clang libclang-rt-14-dev
jobs=$(nproc)
fuzz_seconds=${LARVO_FUZZ_SECONDS:-60}

echo "== tests (Debug, warnings as errors)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DLARVO_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLARVO_WERROR=ON -DLARVO_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzing, ${fuzz_seconds}s per target"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARVO_FUZZ=ON \
    -DLARVO_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs"
  for target in archive_list_fuzzer decoder_fuzzer extract_fuzzer round_trip_fuzzer; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    cp -n fuzz/corpus/$target/* "$corpus/" 2>/dev/null || true
    echo "-- $target"
    build/fuzz/fuzz/$target -max_total_time="$fuzz_seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus" 2>&1 |
      grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|INFO: Done|==[0-9]+==|SUMMARY|Test unit written)' || true
    # libFuzzer exits non-zero on a crash; PIPESTATUS holds its status.
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ]; then
      echo "fuzz target $target failed (status $status)"
      exit 1
    fi
  done
fi
echo "all tests passed"
