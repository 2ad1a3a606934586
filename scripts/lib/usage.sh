# shellcheck shell=bash
# A script's usage, read from its own header comment, so that the text is written once, beside the
# code, and an edit of the header can't make it print the wrong lines. Sourced by the scripts that
# print their usage, before they change folder. The header is the comment block after the "#!"
# line, up to the first line that is not a comment; its "# Usage:" line gives the one-line form.

usage_script="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)/$(basename "${BASH_SOURCE[1]}")"

# usage: prints the script's header comment, each line without its "# ", to standard error and
# exits 2.
usage() {
  awk 'NR == 1 && /^#!/ { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' \
    "$usage_script" >&2
  exit 2
}

# usage_line: prints the header's "# Usage:" line as "usage: ..." to standard error and exits 2.
usage_line() {
  awk 'NR == 1 && /^#!/ { next } !/^#/ { exit } sub(/^# Usage: /, "usage: ") { print; exit }' \
    "$usage_script" >&2
  exit 2
}
