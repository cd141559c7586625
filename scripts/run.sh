#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs it with the given arguments.
# Without a disc image argument it boots the project's own demo disc (--demo), which never takes
# the place of the image stored in the user's settings.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
build_release
exec "$TESSARA_ROOT/build/release/tessara" --demo "$@"
