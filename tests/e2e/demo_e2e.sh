#!/usr/bin/env bash
# End-to-end test of the real program: the headless demo run (scripts/lib/demo.sh) against a
# TALVERO built for a rental service on 127.0.0.1:PORT with the CA STATE_DIR/ca.pem (the service
# makes it there on its first run). Then: a 20 MB stream through one relay arrives intact, the
# program wrote its "New connection from (...)" lines, and once the service rejects the first
# token, a fresh press of LOAD TOKEN (whose revocation watcher looks at the first token at once)
# detaches that token's two phones from adb while the other token's phone stays.
#
# Usage: demo_e2e.sh PROGRAM PORT STATE_DIR
set -euo pipefail
program="$1" port="$2" state="$3"

# shellcheck source=scripts/lib/demo.sh
source "$(dirname "$0")/../../scripts/lib/demo.sh"
demo_e2e_begin "$port" run/talvero.log service.out 'phone*.out' -- "$0" "$@"
work="$demo_work"

passed() { echo "e2e: ok: $*"; }

demo_start_service "$port" "$state"
demo_start_phones 3
demo_write_scenario "${demo_tokens[@]}"
demo_lay_out_run "$program" "$work/run"
demo_choose_adb_port
demo_headless "$work/run"
passed "adb lists the three relays as devices and echoes through each: ${demo_relays[*]}"

# A 20 MB stream through the first relay, byte for byte.
size=20000000
demo_adb -s "${demo_relays[0]}" shell stream "$size" >"$work/stream.bin" ||
  demo_die "the stream through ${demo_relays[0]} failed"
python3 - "$work/stream.bin" "$size" <<'EOF' || demo_die "the stream's bytes differ"
import sys
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
period = bytes((i * 31) % 251 for i in range(251))  # byte i is (i * 31) % 251
sys.exit(0 if data == (period * (size // 251 + 1))[:size] else 1)
EOF
passed "20 MB through ${demo_relays[0]} arrived intact"

connections="$(grep -c '^New connection from (' "$work/run/talvero.log" || true)"
[ "$connections" -ge 3 ] || demo_die "$connections \"New connection from (\" lines, not 3 or more"
passed "$connections \"New connection from (\" lines"

# The service stops accepting the first token (the token file's first line); a fresh press.
demo_write_scenario "${demo_tokens[1]}"
demo_press_load_token
detached() { ! demo_attached "${demo_relays[0]}" && ! demo_attached "${demo_relays[1]}"; }
demo_wait_until 60 "adb no longer lists ${demo_relays[*]:0:2}" detached
for relay in "${demo_relays[@]:0:2}"; do
  grep -qxF "disconnected $relay" "$work/run/talvero.log" ||
    demo_die "the program's output has no \"disconnected $relay\""
done
demo_attached "${demo_relays[2]}" || demo_die "${demo_relays[2]} of the other token was detached"
# The press opened a new relay for the accepted token's phone, and adb reached it.
demo_wait_for_relay_lines 4
relay="$(demo_relay_of_phone 3 2)"
demo_wait_until 60 "adb lists the new relay $relay" demo_attached "$relay"
passed "the rejected token's relays were detached; the other token's relays serve"
