#!/usr/bin/env bash
# End-to-end test of the Windows program, TALVERO.exe, under Wine on a virtual display, with real
# parts everywhere: the local HTTPS rental service (https://localhost:PORT, its throw-away CA named
# by the build), fake phones, a fake ADB\adb.exe that records its calls, and Debian's real adb
# attached through the relays that TALVERO.exe opened. The program runs from a folder with
# Vietnamese letters and blanks. Then ĐÓNG TOOL ends it, and a run whose CA file holds another
# authority's certificate opens nothing and stays up.
#
# Run by scripts/test-windows, inside its Wine prefix (WINEPREFIX, a running wineserver).
# Usage: windows_program_e2e.sh FAKE_ADB_EXE
set -euo pipefail
fake_adb_exe="$1"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
port="${TALVERO_WINDOWS_E2E_SERVICE_PORT:-18445}"
build="${BUILD_DIR:-$repo/build}-windows-e2e"
state="$build/service-state"

# shellcheck source=scripts/lib/demo.sh
source "$repo/scripts/lib/demo.sh"
demo_e2e_begin "$port" 'talvero*.log' service.out wine.err -- "$0" "$@"
work="$demo_work"
passed() { echo "windows e2e: ok: $*"; }

# The Windows path of a Unix path (Wine's Z: drive).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The service first: its CA is made on the first run, and the build names it.
demo_start_service "$port" "$state"
zip="$(BUILD_DIR="$build/program" bash "$repo/scripts/build-windows" \
  -DRENTAL_SERVICE_URL="https://localhost:$port" \
  -DRENTAL_SERVICE_CA:STRING="$(windows_path "$state/ca.pem")" | tail -n 1)"
passed "built $(basename "$zip")"

demo_start_phones 3
demo_write_scenario "${demo_tokens[@]}"
drive_c="$(winepath -u 'C:\' 2>/dev/null)"
run="${drive_c%/}/users/Nguyễn Văn A/Tải xuống/TALVERO"
rm -rf "$run"
mkdir -p "$run"
(cd "$run" && python3 -m zipfile -e "$zip" .)
cp "$fake_adb_exe" "$run/ADB/adb.exe"
printf '%s\n' "${demo_tokens[@]}" >"$run/bin/token.txt"
calls="$work/adb-calls.bin"
demo_choose_adb_port
demo_start_xvfb

# start_program LOG: TALVERO.exe from its folder, its standard output in LOG.
start_program() {
  (cd "$run" && exec env DISPLAY="$demo_display" FAKE_ADB_ARGV_FILE="$(windows_path "$calls")" \
    wine TALVERO.exe) >"$1" 2>"$work/wine.err" </dev/null &
  demo_program_pid="$!"
  demo_pids+=("$demo_program_pid")
}

# The two orange buttons of the left panel, LOAD TOKEN at the top and ĐÓNG TOOL at the bottom, are
# found on the window's picture: Wine's fonts, and the notice and expiry lines once they show,
# move them. orange_rows prints the y of every orange pixel in the panel's middle column.
orange_rows() {
  DISPLAY="$demo_display" timeout 30 import -window "$demo_window" "$work/now.png" &&
    convert "$work/now.png" -crop 1x300+92+0 +repage txt:- | awk -F'[ ,:]' '/#FFA500/ { print $2 }'
}
click_at_row() {
  DISPLAY="$demo_display" xdotool mousemove --window "$demo_window" 92 "$1" click 1 \
    mousemove --window "$demo_window" 5 295
}
# A window just shown may not be painted yet: no button found means no press this time.
demo_press_load_token() {
  local top
  top="$(orange_rows | head -n 1)"
  [ -z "$top" ] || click_at_row $((top + 8))
}
press_close_tool() {
  local bottom tries
  for ((tries = 0; tries < 100; tries++)); do
    bottom="$(orange_rows | tail -n 1)"
    [ -n "$bottom" ] && break
    sleep 0.2
  done
  [ -n "$bottom" ] || demo_die "no ĐÓNG TOOL button on the window"
  click_at_row $((bottom - 8))
}

# press_until SECONDS DESCRIPTION COMMAND...: presses LOAD TOKEN until COMMAND says the press
# arrived, at most 5 times (a window that Wine has just shown may not take the first click yet).
press_until() {
  local seconds="$1" what="$2" press tries
  shift 2
  for ((press = 0; press < 5; press++)); do
    demo_press_load_token
    for ((tries = 0; tries < seconds * 10; tries++)); do
      "$@" && return 0
      sleep 0.1
    done
  done
  DISPLAY="$demo_display" timeout 30 import -window root "$build/press-failed.png" || true
  demo_die "LOAD TOKEN was pressed 5 times, but $what (the screen: $build/press-failed.png)"
}
rented_phone_requests() { grep -c 'api-get-maythue' "$work/service-requests.log" || true; }
asked() { [ "$(rented_phone_requests)" -ge 1 ]; }

demo_run="$work"  # demo_program_log reads talvero.log here
start_program "$work/talvero.log"
demo_find_window
press_until 10 "the service was never asked for rented phones" asked
demo_wait_for_relay_lines 3
demo_relays=()
for phone in 1 2 3; do demo_relays+=("$(demo_relay_of_phone "$phone")"); done
passed "TALVERO.exe opened relays ${demo_relays[*]}"

# The fake adb.exe was run for each relay: start-server, then connect.
demo_wait_until 60 "ADB\\adb.exe was asked to connect each relay" python3 - "$calls" "${demo_relays[@]}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read() if __import__("os").path.exists(sys.argv[1]) else b""
fields = data.split(b"\0")
records, i = [], 0
while i < len(fields) - 1:
    count = int(fields[i]); records.append([f.decode() for f in fields[i + 1:i + 1 + count]])
    i += 1 + count
connects = {r[1] for r in records if len(r) == 2 and r[0] == "connect"}
sys.exit(0 if ["start-server"] in records and set(sys.argv[2:]) <= connects else 1)
PY
passed "ADB\\adb.exe ran start-server and connect for each relay"

# Debian's adb through the relays of the Windows program.
for relay in "${demo_relays[@]}"; do
  demo_adb connect "$relay" >/dev/null
done
demo_wait_until 60 "adb lists ${demo_relays[*]}" demo_all_attached "${demo_relays[@]}"
for relay in "${demo_relays[@]}"; do
  reply="$(demo_adb -s "$relay" shell echo hi from "$relay" 2>&1)" || true
  [ "$reply" = "hi from $relay" ] || demo_die "adb shell echo through $relay answered: $reply"
done
passed "Debian's adb reaches the three phones through TALVERO.exe's relays"

screenshot="$build/window.png"
DISPLAY="$demo_display" timeout 30 import -window "$demo_window" "$screenshot" ||
  demo_die "the screenshot failed"
passed "screenshot in $screenshot"

# ĐÓNG TOOL, the bottom button of the left panel, ends the program.
press_close_tool
ended() { ! kill -0 "$demo_program_pid" 2>/dev/null; }
demo_wait_until 60 "ĐÓNG TOOL ended TALVERO.exe" ended
# The next run starts once the taskkill that ended this one has ended too (it looks for every
# TALVERO.exe of the prefix).
no_taskkill() { ! pgrep -f 'taskkill\.exe' >/dev/null; }
demo_wait_until 30 "taskkill.exe ended" no_taskkill
passed "ĐÓNG TOOL ended TALVERO.exe"

# The CA file now names another authority: the service's certificate is refused.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=Another throw-away CA" -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null
cp "$state/ca.pem" "$work/right-ca.pem"
cp "$work/other.pem" "$state/ca.pem"
restore_ca() { cp "$work/right-ca.pem" "$state/ca.pem"; }
requests() { grep -c '"method"' "$work/service-requests.log" || true; }
# A refused certificate: the handshake fails, or (Schannel checks after it) the client hangs up.
refusals() {
  grep -cE '"(tls_handshake_failed|closed_without_request)"' "$work/service-requests.log" || true
}
requests_before="$(requests)"
start_program "$work/talvero-wrong-ca.log"
demo_run="$work/wrong"
mkdir -p "$demo_run"
ln -sf "$work/talvero-wrong-ca.log" "$demo_run/talvero.log"
demo_find_window
# The watchers' requests at start are refused (the notice and each token's days left); a press
# adds one refusal per token and one for the revocation watcher's first token.
demo_wait_until 60 "the watchers' first requests were refused" \
  eval '[ "$(refusals)" -ge 3 ]'
refusals_before="$(refusals)"
refused() { [ "$(refusals)" -ge $((refusals_before + 2)) ]; }
press_until 20 "TALVERO.exe never refused the service's certificate" refused
restore_ca
[ -z "$(demo_relay_lines)" ] || demo_die "relays opened with an untrusted certificate"
kill -0 "$demo_program_pid" 2>/dev/null || demo_die "TALVERO.exe ended after the refused answers"
[ "$(requests)" -eq "$requests_before" ] ||
  demo_die "a request reached the service through an untrusted connection"
passed "with another authority's CA no request gets through, nothing opens, the program is up"
