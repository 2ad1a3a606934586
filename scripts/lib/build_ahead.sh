#!/usr/bin/env bash
# Builds folders ahead of the stages of scripts/test that will test them, one after another, in
# the background: a Linux stage's tests spend most of their minutes in the end-to-end runs'
# waits, which leave the two cores nearly idle. scripts/test starts this at the lowest priority
# once a stage's own build is done.
# Usage: scripts/lib/build_ahead.sh DONE_FOLDER PRESET=BUILD_FOLDER...
# Each folder is configured as its stage configures it (configure_preset), so the stage's own
# configure and build then find nothing left to do. After each folder, with or
# without success, DONE_FOLDER/PRESET.done is written: the stage then runs its own build, which
# shows a failure where it belongs.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=scripts/lib/ccache.sh
source "$root/scripts/lib/ccache.sh"
cd "$root"

done_folder="$1"
shift
for entry in "$@"; do
  preset="${entry%%=*}"
  folder="${entry#*=}"
  echo "build ahead: $preset in $folder"
  configure_preset "$preset" "$folder" && cmake --build "$folder"
  echo "build ahead: $preset ended with status $?"
  : >"$done_folder/$preset.done"
done
