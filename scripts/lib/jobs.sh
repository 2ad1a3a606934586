# shellcheck shell=bash
# How many tests a ctest run starts at once: one per core, at least four. Most of a stage's
# minutes are the end-to-end runs' waits, which keep a slot but hardly a core; with fewer slots
# than those runs, the unit tests would wait behind them.
test_jobs() {
  local cores
  cores="$(nproc)"
  if [ "$cores" -ge 4 ]; then echo "$cores"; else echo 4; fi
}
