#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs it with the given arguments.
# Without a disc image argument it boots the project's own demo disc.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
build_release

args=("$@")
has_image=0
skip_next=0
for a in "$@"; do
  if ((skip_next)); then skip_next=0; continue; fi
  case $a in
    --scale|--res-scale|--lang|--nick|--volume|--filter|--dump-launcher|--wav|--frames|\
    --screenshot|--press|--exec|--exec-frame|--exec-args|--exec-window) skip_next=1 ;;
    --*) ;;
    *) has_image=1 ;;
  esac
done
((has_image)) || args+=("$TESSARA_ROOT/build/release/tessara-demo.iso")
exec "$TESSARA_ROOT/build/release/tessara" "${args[@]}"
