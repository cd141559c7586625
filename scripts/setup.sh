#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the missing Debian packages and builds.
set -euo pipefail

TESSARA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TESSARA_JOBS=${TESSARA_JOBS:-$(nproc)}

install_missing_packages() {
  local wanted missing=()
  wanted=$(grep -v '^#' "$TESSARA_ROOT/scripts/packages.txt")
  for p in $wanted; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Run this as root or install sudo." >&2; exit 1; }
    sudo=sudo
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure DIR ARGS...: configures a Ninja build in DIR once (re-running cmake is cheap).
configure() {
  local dir=$1
  shift
  cmake -S "$TESSARA_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

build_release() {
  configure "$TESSARA_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTESSARA_TESTS=OFF \
    -DTESSARA_BENCH=ON
  cmake --build "$TESSARA_ROOT/build/release" -j "$TESSARA_JOBS"
}

build_test() {
  configure "$TESSARA_ROOT/build/test" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DTESSARA_SANITIZE=ON -DTESSARA_FUZZ=ON -DTESSARA_TESTS=ON
  cmake --build "$TESSARA_ROOT/build/test" -j "$TESSARA_JOBS"
}

# The tests built by GCC (Debian's default c++) too, optimised and without sanitizers, so that
# both compilers a Debian user has keep building the project with warnings as errors.
build_gcc_test() {
  configure "$TESSARA_ROOT/build/test-gcc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTESSARA_TESTS=ON
  cmake --build "$TESSARA_ROOT/build/test-gcc" -j "$TESSARA_JOBS"
}
