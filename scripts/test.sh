#!/usr/bin/env bash
# Builds larvo and runs every test, in four stages:
#   tests    one Debug build with warnings as errors, AddressSanitizer and
#            UndefinedBehaviorSanitizer, which runs the whole CTest suite (unit, command, install
#            and package tests); the one to run while developing
#   package  larvo alone, built for Release with warnings as errors and no sanitizer, and the tests
#            a program without sanitizers must run: Debian's checks of its package (lintian), the
#            install and package tests, and the tests that inject faults through LD_PRELOAD
#   threads  the threaded tests (the split parse and second pass, packing and unpacking on several
#            threads) built under
#            ThreadSanitizer, against a ThreadSanitizer build of larvo
#   fuzz     each fuzz target for LARVO_FUZZ_SECONDS (default 60; 0 skips it), one per core
# Usage: scripts/test.sh [STAGE...]   (no stage: all four)
# The stages build side by side and the fuzzers run last, when the cores are free. Any failure, a
# fuzzer's finding included, fails the run. Installs what it needs when missing (lintian and clang
# too), and compiles through ccache. The long fuzz campaign is scripts/fuzz-campaign.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(tests package threads fuzz)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] ||
    { echo "unknown stage: $stage (the stages are: ${all_stages[*]})" >&2; exit 2; }
done
wants() { [[ " ${stages[*]} " == *" $1 "* ]]; }
fuzz_seconds=${LARVO_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -eq 0 ]; then
  kept=()
  for stage in "${stages[@]}"; do [ "$stage" = fuzz ] || kept+=("$stage"); done
  stages=("${kept[@]}")
fi

# Every temporary file of the run goes below one directory of its own, removed when the run ends,
# whether it passes, fails or is interrupted: a test that crashes leaves its files there too.
scratch=$(mktemp -d)
cleanup() {
  # An interrupted run ends its stages first, so that none writes into the removed directory.
  jobs -p | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
  chmod -R u+rwX "$scratch" 2>/dev/null || true # tests make read-only files and directories
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export TMPDIR=$scratch

# lintian, so that Debian's checks of the package run rather than skip; mtools for the tests and
# the guide's example that read a set from floppy images; fiu-utils for the tests that make calls
# fail; ninja and ccache, which make builds
# quicker (a second run recompiles only what changed). Nothing needs those two: without them
# CMake's default generator and plain compiles do the same work.
scripts/ensure-deps.sh lintian mtools fiu-utils ninja-build ccache
jobs=$(nproc)
started=$SECONDS
# ccache hashes the paths below the checkout relative to it, so that another clone reuses these
# compiles; the precompiled test headers need its leave to ignore their time macros.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# configure TREE CMAKE_ARGUMENT...: a build tree below build/check, Ninja for a new one.
configure() {
  local tree=build/check/$1
  shift
  local generator=() launcher=()
  if [ ! -f "$tree/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake "${generator[@]}" -S . -B "$tree" "${launcher[@]}" "$@" >/dev/null
}

stage_tests() {
  configure tests -DCMAKE_BUILD_TYPE=Debug -DLARVO_WERROR=ON -DLARVO_SANITIZE=ON
  cmake --build build/check/tests -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    ctest --test-dir build/check/tests --output-on-failure -j"$jobs"
}

stage_package() {
  configure package -DCMAKE_BUILD_TYPE=Release -DLARVO_WERROR=ON -DLARVO_TEST_PROGRAMS=OFF
  cmake --build build/check/package -j"$jobs"
  ctest --test-dir build/check/package --output-on-failure -j"$jobs"
}

stage_threads() {
  configure threads -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARVO_WERROR=ON -DLARVO_TSAN=ON
  cmake --build build/check/threads -j"$jobs" --target larvo larvo_threaded_tests
  # The binary the tests run is the ThreadSanitizer build too; a race ends it with a status of
  # its own.
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build/check/threads --output-on-failure -j"$jobs" -L threaded
}

# The fuzz targets are built beside the other stages; they fuzz after them, on every core.
stage_fuzz_build() { LARVO_FUZZ_BUILD_ONLY=1 nice -n 10 scripts/fuzz-campaign.sh "$fuzz_seconds"; }
stage_fuzz() { scripts/fuzz-campaign.sh "$fuzz_seconds"; }

# The fuzzers run last, so their build takes the processor only where the other stages leave it
# free: it runs at a lower priority. Everything else runs at the normal one: the package stage's
# tests (lintian, the install, the one-minute fault campaign) run mostly one at a time and must
# start early, and some tests wait on others with time limits.

# run_stages NAME...: runs the stages side by side, each with its output in a log of its own that
# is shown when it ends; says how long each took, and fails when any failed.
run_stages() {
  local name pids=() failed=()
  for name in "$@"; do
    echo "== stage $name started"
    (
      start=$SECONDS
      if "stage_$name" >"$scratch/$name.log" 2>&1; then result=passed; else result=FAILED; fi
      cat "$scratch/$name.log"
      # The processor time of the stage's processes: the second line of "times", user and system.
      # (a builtin in a pipe or $(...) would run in a new process, which has no children yet).
      times >"$scratch/$name.times"
      cpu=$(tail -n 1 "$scratch/$name.times" | awk '{ print $1 " user, " $2 " system" }')
      echo "== stage $name $result in $(((SECONDS - start) / 60))m$(((SECONDS - start) % 60))s ($cpu)"
      [ $result = passed ]
    ) &
    pids+=($!)
  done
  local i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed+=("${@:$((i + 1)):1}")
  done
  [ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; return 1; }
}

side_by_side=()
for stage in tests package threads; do
  if wants $stage; then side_by_side+=($stage); fi
done
if wants fuzz; then side_by_side+=(fuzz_build); fi
echo "== stages: ${stages[*]}"
run_stages "${side_by_side[@]}"
if wants fuzz; then run_stages fuzz; fi
echo "all tests passed in $(((SECONDS - started) / 60))m$(((SECONDS - started) % 60))s"
