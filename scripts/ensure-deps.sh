#!/usr/bin/env bash
# Installs what building and testing larvo needs, when it is missing. Debian packages only.
# Usage: scripts/ensure-deps.sh [--fuzz-compiler] [package-to-need ...]
#   package-to-need   extra packages beyond the basics
#   --fuzz-compiler   also a clang++ that links libFuzzer targets, of whichever version the
#                     machine has (installing the distribution's clang and the matching libFuzzer
#                     runtime when none does); its name is printed on standard output
# Everything else this script says goes to standard error.
set -euo pipefail

want_fuzz_compiler=false
if [ "${1:-}" = --fuzz-compiler ]; then
  want_fuzz_compiler=true
  shift
fi

install_packages() { # install_packages PACKAGE...
  echo "Installing: $*" >&2
  local sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  { $sudo_cmd apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$@"; } >&2
}

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  install_packages "${need[@]}"
fi

$want_fuzz_compiler || exit 0

# The clang++ compilers on the PATH: the distribution's default first, then versioned ones,
# newest first.
clang_compilers() {
  local name
  command -v clang++ || true
  for name in $(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -u -t- -k2,2nr); do
    command -v "$name"
  done
}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
# Prints the first compiler that builds and links a fuzz target the way fuzz/CMakeLists.txt does.
fuzz_compiler() {
  local compiler
  for compiler in $(clang_compilers); do
    if "$compiler" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        >/dev/null 2>&1; then
      echo "$compiler"
      return 0
    fi
  done
  return 1
}

fuzz_compiler && exit 0
mapfile -t compilers < <(clang_compilers)
if [ ${#compilers[@]} -eq 0 ]; then
  install_packages clang
  fuzz_compiler && exit 0
  mapfile -t compilers < <(clang_compilers)
fi
# A clang without its libFuzzer runtime: Debian packages that runtime per clang version.
major=""
if [ ${#compilers[@]} -gt 0 ]; then
  major=$("${compilers[0]}" -dumpversion 2>/dev/null | cut -d. -f1) || major=""
fi
if [[ $major =~ ^[0-9]+$ ]]; then
  install_packages "libclang-rt-$major-dev"
  fuzz_compiler && exit 0
fi
echo "no clang++ on this machine links a libFuzzer target" >&2
exit 1
