# shellcheck shell=bash
# How many tests a ctest run starts at once: one per core, at least two. Most of a stage's
# minutes are the end-to-end runs' waits, which keep a slot but hardly a core. More tests than
# cores made the keeper's end-to-end run miss its marks on two cores.
test_jobs() {
  local cores
  cores="$(nproc)"
  if [ "$cores" -ge 2 ]; then echo "$cores"; else echo 2; fi
}
