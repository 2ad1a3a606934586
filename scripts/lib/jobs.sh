# shellcheck shell=bash
# one_per_core: the machine's cores, at least two. How many tests a ctest run starts at once (most
# of a stage's minutes are the end-to-end runs' waits, which keep a slot but hardly a core; more
# tests than cores made the keeper's end-to-end run miss its marks on two cores), and how many
# fuzz targets run at once (each keeps one core busy for its time).
one_per_core() {
  local cores
  cores="$(nproc)"
  if [ "$cores" -ge 2 ]; then echo "$cores"; else echo 2; fi
}
