#!/usr/bin/env bash
# Installs what is missing, builds the release program and the sanitizer test build, and runs
# every test (unit tests, program tests, guest programs and the fuzz smoke runs) with CTest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
build_release
build_test
cd "$TESSARA_ROOT/build/test"
# Whatever a test forgets, no run of the program reaches the user's own Tessara folder.
export XDG_DATA_HOME="$TESSARA_ROOT/build/test/test-data-home"
ctest --output-on-failure -j "$TESSARA_JOBS" "$@"
