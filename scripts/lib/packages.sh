# shellcheck shell=bash
# Debian packages for the set-up scripts (scripts/setup, scripts/setup-windows), sourced by them.

# Runs a command as root: as it is when this is root, through sudo otherwise.
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Prints each of the named packages that is not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
