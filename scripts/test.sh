#!/usr/bin/env bash
# Installs what is missing, builds the release program, the sanitizer test build (clang) and a
# test build by GCC, and runs every test (unit tests, program tests, guest programs and the fuzz
# smoke runs) with CTest: GCC's build first, then the sanitizer build, whose summary ends the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
build_release
build_test
build_gcc_test
(cd "$TESSARA_ROOT/build/test-gcc" && ctest --output-on-failure -j "$TESSARA_JOBS" "$@")
cd "$TESSARA_ROOT/build/test"
# Whatever a test forgets, no run of the program reaches the user's own Tessara folder.
export XDG_DATA_HOME="$TESSARA_ROOT/build/test/test-data-home"
ctest --output-on-failure -j "$TESSARA_JOBS" "$@"
