#!/usr/bin/env bash
# Builds larvo and runs every test: the unit and command tests with warnings as errors (the
# install, package and Debian package checks among them), the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the codec's tests under ThreadSanitizer, and each fuzz target
# for a bounded time. Any failure, a fuzzer's
# finding included, fails the run. Installs what it needs when missing (lintian and clang too).
# LARVO_FUZZ_SECONDS sets how long each fuzz target runs (default 60; 0 skips fuzzing); the long
# campaign is scripts/fuzz-campaign.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every temporary file of the run goes below one directory of its own, removed when the run ends,
# whether it passes, fails or is interrupted: a test that crashes leaves its files there too.
scratch=$(mktemp -d)
cleanup() {
  chmod -R u+rwX "$scratch" 2>/dev/null || true # tests make read-only files and directories
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export TMPDIR=$scratch

fuzz_seconds=${LARVO_FUZZ_SECONDS:-60}
# lintian, so that Debian's checks of the package run rather than skip; mtools for the tests and
# the guide's example that read a set from floppy images.
scripts/ensure-deps.sh lintian mtools fiu-utils
jobs=$(nproc)

echo "== tests (Debug, warnings as errors)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DLARVO_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLARVO_WERROR=ON -DLARVO_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

echo "== the threaded tests under ThreadSanitizer (the split parse, packing on several threads)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARVO_WERROR=ON -DLARVO_TSAN=ON >/dev/null
cmake --build build/tsan -j"$jobs" --target larvo_codec_tests larvo_tests larvo
export TSAN_OPTIONS=halt_on_error=1
build/tsan/tests/larvo_codec_tests
# The binary they run is the ThreadSanitizer build too; a race ends it with a status of its own.
build/tsan/tests/larvo_tests --gtest_filter='ThreadedPacking*:AddCommand*'
unset TSAN_OPTIONS

if [ "$fuzz_seconds" -gt 0 ]; then
  scripts/fuzz-campaign.sh "$fuzz_seconds"
fi
echo "all tests passed"
