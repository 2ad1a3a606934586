# shellcheck shell=bash
# The demo's steps, shared by scripts/demo and the end-to-end test of the real program
# (tests/e2e/demo_e2e.sh): the local rental service, three fake phones, the run folder, the
# program on a private adb server port, and the headless run under Xvfb that presses LOAD TOKEN.
#
# Source it, call demo_begin first: its EXIT trap stops every process started here, by PID, and
# shuts down the private adb server. Every wait has a time limit. A failed step ends the script
# through demo_die.

demo_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
demo_fixtures="$demo_repo/tests/fixtures"
demo_window_title="TOOL KẾT NỐI PHONE THUÊ TALVERO"
# One token renting two phones (the first line of the token file), one renting one.
demo_tokens=(demo-token-two-phones demo-token-one-phone)

demo_work=""          # where logs, the scenario and the run folder go
demo_pids=()          # processes started here, stopped in reverse order on exit
demo_adb_port=""      # the private adb server's port, once chosen
demo_display=""       # the Xvfb display, in a headless run
demo_window=""        # the program's window id, in a headless run
demo_run=""           # the folder the program runs from
demo_program_pid=""
demo_phone_ports=()   # the fake phones' ports, phone 1 first
demo_relays=()        # relay addresses of phones 1, 2 and 3 after the first press

demo_say() { printf 'demo: %s\n' "$*"; }
demo_die() {
  printf 'demo: error: %s\n' "$*" >&2
  exit 1
}

# demo_begin WORK_DIR: makes WORK_DIR and installs the clean-up. Ctrl-C and TERM end the script
# through it too.
demo_begin() {
  demo_work="$1"
  mkdir -p "$demo_work"
  trap demo_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

demo_cleanup() {
  local status=$?
  trap - EXIT INT TERM
  demo_stop_all
  exit "$status"
}

# demo_stop_all: shuts down the private adb server and stops every process started here.
demo_stop_all() {
  local i
  if [ -n "$demo_adb_port" ]; then
    ANDROID_ADB_SERVER_PORT="$demo_adb_port" timeout 20 adb kill-server >/dev/null 2>&1 || true
  fi
  for ((i = ${#demo_pids[@]} - 1; i >= 0; i--)); do
    demo_stop_pid "${demo_pids[i]}"
  done
  demo_pids=()
  demo_adb_port=""
}

# demo_stop_pid PID: TERM, up to 5 s to end, then KILL; reaps it (a child of this shell).
demo_stop_pid() {
  local pid="$1" tries
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# demo_spawn LOG COMMAND...: starts COMMAND in the background with its output in LOG.
demo_spawn() {
  local log="$1"
  shift
  "$@" >"$log" 2>&1 </dev/null &
  demo_pids+=("$!")
}

# demo_wait_for_line FILE SECONDS [PID]: prints FILE's first line once it is whole; fails after
# SECONDS or as soon as PID has ended.
demo_wait_for_line() {
  local file="$1" tries=$(($2 * 10)) pid="${3:-}" line
  while ((tries-- > 0)); do
    if [ -s "$file" ] && [ "$(tail -c 1 "$file" | wc -l)" -eq 1 ]; then
      IFS= read -r line <"$file"
      printf '%s\n' "$line"
      return 0
    fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# demo_port_busy PORT: whether a listener holds PORT on 127.0.0.1 (a bind there fails).
demo_port_busy() {
  ! python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF
}

# demo_start_service PORT STATE_DIR: the local HTTPS rental service on 127.0.0.1:PORT. Its
# throw-away CA is STATE_DIR/ca.pem, made on the first run. It reads $demo_work/scenario.json
# afresh on every request and logs each request to $demo_work/service-requests.log.
demo_start_service() {
  local port="$1" state="$2"
  if demo_port_busy "$port"; then
    demo_die "port $port on 127.0.0.1 is busy: the demo rental service needs it. Stop what" \
      "listens there (see: ss -ltnp 'sport = :$port') and try again."
  fi
  rm -f "$demo_work/service.port"
  demo_spawn "$demo_work/service.out" python3 "$demo_fixtures/rental_service.py" \
    --host 127.0.0.1 --port "$port" --state-dir "$state" --scenario "$demo_work/scenario.json" \
    --log "$demo_work/service-requests.log" --port-file "$demo_work/service.port"
  demo_wait_for_line "$demo_work/service.port" 60 "${demo_pids[-1]}" >/dev/null ||
    demo_die "the rental service did not start on port $port: $(cat "$demo_work/service.out")"
  demo_say "rental service on https://127.0.0.1:$port (CA $state/ca.pem)"
}

# demo_start_phones COUNT: fake phones on free ports of 127.0.0.1; their ports in
# demo_phone_ports, phone 1 first.
demo_start_phones() {
  local i port
  demo_phone_ports=()
  for ((i = 1; i <= $1; i++)); do
    rm -f "$demo_work/phone$i.port"
    demo_spawn "$demo_work/phone$i.out" python3 "$demo_fixtures/fake_phone.py" --host 127.0.0.1 \
      --port 0 --port-file "$demo_work/phone$i.port" --serial-name "phone$i" \
      --log "$demo_work/phone$i.log"
    port="$(demo_wait_for_line "$demo_work/phone$i.port" 30 "${demo_pids[-1]}")" ||
      demo_die "fake phone $i did not start: $(cat "$demo_work/phone$i.out")"
    demo_phone_ports+=("$port")
  done
  demo_say "fake phones on 127.0.0.1, ports ${demo_phone_ports[*]}"
}

# demo_write_scenario TOKEN...: what the service answers from now on: the first demo token
# rents phones 1 and 2, the second phone 3; only the TOKENs named are known, any other gets an
# error answer. Written whole (rename), so a request never reads half of it.
demo_write_scenario() {
  python3 - "$demo_work/scenario.json" "${demo_tokens[@]}" "${demo_phone_ports[@]}" "$@" <<'EOF'
import json, os, sys
path, token_a, token_b, port1, port2, port3, *known = sys.argv[1:]
def phone(number, port, token_label):
    # [id, name3, name1, name2, "host:port", expiry, status]; the table shows name1-name2-name3.
    return [number, token_label, "Demo", "phone%d" % number, "127.0.0.1:%s" % port,
            "2030-12-31", "ON"]
tokens = {
    token_a: {"phones": [phone(1, port1, "A"), phone(2, port2, "A")], "days_left": 30},
    token_b: {"phones": [phone(3, port3, "B")], "days_left": 2},
}
scenario = {
    "notice": "Demo rental service: edit %s while the program runs" % path,
    "tokens": {token: entry for token, entry in tokens.items() if token in known},
}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(scenario, f, ensure_ascii=False, indent=2)
os.replace(path + ".tmp", path)
EOF
}

# demo_lay_out_run PROGRAM RUN_DIR: the folder the program runs from, its working folder too:
# TALVERO, bin/token.txt (the two demo tokens), bin/img/ and ADB/adb (the system's adb).
demo_lay_out_run() {
  local program="$1" run="$2" adb
  adb="$(command -v adb)" || demo_die "adb is not installed (scripts/setup installs it)"
  mkdir -p "$run/bin" "$run/ADB"
  # A copy, not a link: the program finds bin/token.txt beside its own executable.
  cp -f "$program" "$run/TALVERO"
  rm -rf "$run/bin/img"
  cp -r "$demo_repo/bin/img" "$run/bin/img"
  ln -sfn "$adb" "$run/ADB/adb"
  printf '%s\n' "${demo_tokens[@]}" >"$run/bin/token.txt"
}

# demo_adb ARGUMENTS...: adb against the private server, at most 60 s.
demo_adb() {
  ANDROID_ADB_SERVER_PORT="$demo_adb_port" timeout 60 adb "$@" </dev/null
}

# demo_choose_adb_port: a private adb server port (from this shell's PID, 20000-29999, the next
# free one) in demo_adb_port. Nothing starts the server here: the program does, as on a user's
# machine, and demo_stop_all shuts it down.
demo_choose_adb_port() {
  local port=$((20000 + $$ % 10000)) tries
  for ((tries = 0; tries < 100; tries++)); do
    demo_port_busy "$port" || break
    port=$((20000 + (port - 20000 + 1) % 10000))
  done
  demo_adb_port="$port"
  demo_say "private adb server port $port"
}

# demo_start_program RUN_DIR DISPLAY: the program, run from RUN_DIR with the private adb server;
# its standard output in RUN_DIR/talvero.log.
demo_start_program() {
  local run="$1"
  (cd "$run" && exec env -u QT_QPA_PLATFORM DISPLAY="$2" \
    ANDROID_ADB_SERVER_PORT="$demo_adb_port" ./TALVERO) >"$run/talvero.log" 2>&1 </dev/null &
  demo_program_pid="$!"
  demo_pids+=("$demo_program_pid")
}

# demo_start_xvfb: a virtual display on the first free display number, in demo_display.
demo_start_xvfb() {
  local number
  rm -f "$demo_work/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo_work/xvfb.display" \
    >"$demo_work/xvfb.log" 2>&1 </dev/null &
  demo_pids+=("$!")
  number="$(demo_wait_for_line "$demo_work/xvfb.display" 30 "$!")" ||
    demo_die "Xvfb did not start: $(cat "$demo_work/xvfb.log")"
  demo_display=":$number"
  # The program is started only once the display answers a client (at most 30 s).
  local tries
  for ((tries = 0; tries < 150; tries++)); do
    DISPLAY="$demo_display" timeout 10 xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  demo_die "Xvfb on $demo_display does not answer: $(cat "$demo_work/xvfb.log")"
}

# demo_find_window: waits (30 s) for the program's window on demo_display; its id in demo_window.
demo_find_window() {
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    demo_window="$(DISPLAY="$demo_display" xdotool search --onlyvisible \
      --name "^$demo_window_title\$" 2>/dev/null | head -n 1)" || true
    [ -n "$demo_window" ] && return 0
    kill -0 "$demo_program_pid" 2>/dev/null || break
    sleep 0.1
  done
  demo_die "the program's window did not appear: $(tail -n 20 "$(demo_program_log)")"
}

demo_program_log() { printf '%s\n' "$demo_run/talvero.log"; }

# demo_press_load_token: clicks LOAD TOKEN, the top button of the left panel (the window keeps
# its 750 x 300 size: no window manager runs on the virtual display).
demo_press_load_token() {
  # The pointer then moves off the button, so a screenshot shows it as it stands.
  DISPLAY="$demo_display" xdotool mousemove --window "$demo_window" 92 60 click 1 \
    mousemove --window "$demo_window" 5 295
}

# demo_relay_lines: the program's "<relay>  -  <phone>" lines so far, one per relay opened.
demo_relay_lines() {
  grep -E '^[0-9.]+:[0-9]+  -  [^ ]+$' "$(demo_program_log)" || true
}

# demo_wait_for_relay_lines COUNT: waits (60 s) until the program has opened COUNT relays.
demo_wait_for_relay_lines() {
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    [ "$(demo_relay_lines | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  demo_die "the program opened $(demo_relay_lines | wc -l) relays, not $1:" \
    "$(tail -n 20 "$(demo_program_log)")"
}

# demo_relay_of_phone N [NTH]: the relay address of the NTH relay (default 1) opened for phone N.
demo_relay_of_phone() {
  demo_relay_lines | awk -v phone="127.0.0.1:${demo_phone_ports[$1 - 1]}" -v nth="${2:-1}" \
    '$3 == phone && ++seen == nth { print $1 }'
}

# demo_attached RELAY: whether `adb devices` lists RELAY as "device".
demo_attached() {
  local listing
  listing="$(demo_adb devices 2>/dev/null)" || return 1
  grep -qxF "$1"$'\t'"device" <<<"$listing"
}

# demo_wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.5 s until it succeeds.
demo_wait_until() {
  local tries=$(($1 * 2)) what="$2"
  shift 2
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.5
  done
  demo_die "timed out waiting until $what; adb devices: $(demo_adb devices 2>&1)"
}

demo_all_attached() {
  local relay
  for relay in "$@"; do demo_attached "$relay" || return 1; done
}

# demo_headless RUN_DIR: the run without a display: the program under Xvfb, LOAD TOKEN pressed,
# all three relays attached to adb, `adb shell echo` through each, a screenshot of the window in
# $demo_work/window.png. The relays in demo_relays, phone 1 first.
demo_headless() {
  local relay phone reply
  demo_run="$1"
  demo_start_xvfb
  demo_start_program "$demo_run" "$demo_display"
  demo_find_window
  demo_say "pressing LOAD TOKEN"
  demo_press_load_token
  demo_wait_for_relay_lines 3
  demo_relays=()
  for phone in 1 2 3; do
    relay="$(demo_relay_of_phone "$phone")"
    [ -n "$relay" ] || demo_die "no relay opened for phone $phone: $(demo_relay_lines)"
    demo_relays+=("$relay")
  done
  demo_wait_until 60 "adb lists ${demo_relays[*]} as devices" demo_all_attached "${demo_relays[@]}"
  for relay in "${demo_relays[@]}"; do
    reply="$(demo_adb -s "$relay" shell echo hi from "$relay" 2>&1)" || true
    [ "$reply" = "hi from $relay" ] || demo_die "adb shell echo through $relay answered: $reply"
    demo_say "adb -s $relay shell echo: $reply"
  done
  DISPLAY="$demo_display" timeout 30 import -window "$demo_window" "$demo_work/window.png" ||
    demo_die "the screenshot failed"
}

# The end-to-end scripts' start, after sourcing this file:
#   demo_e2e_begin PORT LOG_GLOB... -- "$0" "$@"
# runs the calling script again under a file lock for PORT (one user of the service's port at a
# time, across build folders too; the lock's descriptor is not passed on, flock -o), then makes
# the work folder (in demo_work) and installs the clean-up: the demo's, then on failure the last
# lines of the files that LOG_GLOBs (relative to the work folder) match, then the folder goes.
demo_e2e_begin() {
  local port="$1" lock
  shift
  demo_e2e_logs=()
  while [ "$1" != "--" ]; do
    demo_e2e_logs+=("$1")
    shift
  done
  shift
  lock="${TMPDIR:-/tmp}/talvero-e2e-service-$port.lock"
  if [ -z "${TALVERO_E2E_LOCKED:-}" ]; then
    TALVERO_E2E_LOCKED=1 exec flock -o -w 300 "$lock" bash "$@"
  fi
  demo_begin "$(mktemp -d "${TMPDIR:-/tmp}/talvero-e2e-XXXXXX")"
  trap demo_e2e_finish EXIT
}

demo_e2e_finish() {
  local status=$? pattern file
  trap - EXIT INT TERM
  demo_stop_all
  if [ "$status" -ne 0 ]; then
    for pattern in "${demo_e2e_logs[@]}"; do
      for file in "$demo_work"/$pattern; do
        [ -f "$file" ] && printf '=== %s (last lines)\n%s\n' "$file" "$(tail -n 40 "$file" | cut -c1-300)"
      done
    done
  fi
  rm -rf "$demo_work"
  exit "$status"
}
