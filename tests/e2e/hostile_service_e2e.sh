#!/usr/bin/env bash
# End-to-end test of the real program against a rental service that misbehaves: a notice nested
# 200,000 deep, and for three of four tokens a rental list nested 200,000 deep, one of 256 MB and
# a good one. The program's standard output is a pipe whose reader goes away after the first
# line. The program must stay up, its peak memory stay under 200 MB, and the good token's phone
# must attach to adb and answer through its relay.
#
# Usage: hostile_service_e2e.sh PROGRAM PORT STATE_DIR [SANITIZER]
# With a SANITIZER (the program's build uses one) the memory figure is not checked: it would
# count the sanitizer's own shadow memory and quarantine.
set -euo pipefail
program="$1" port="$2" state="$3" sanitizer="${4:-}"

# shellcheck source=scripts/lib/demo.sh
source "$(dirname "$0")/../../scripts/lib/demo.sh"
demo_e2e_begin "$port" talvero.err first-line.txt service.out -- "$0" "$@"
work="$demo_work"
passed() { echo "e2e: ok: $*"; }

demo_start_service "$port" "$state"
demo_start_phones 1
python3 - "$work/scenario.json" "${demo_phone_ports[0]}" <<'PY'
import json, os, sys
path, phone_port = sys.argv[1:]
depth = 200000
deep = "[" * depth + "]" * depth
def raw(body):
    return {"status": 200, "content_type": "application/json", "body": body}
scenario = {
    "notice_raw": raw('{"data": [{"content": %s}]}' % deep),
    "tokens": {
        "deep-token": {"raw": raw('{"data": %s}' % deep)},
        # 256 MiB of [1] elements, streamed.
        "huge-token": {"raw": {"status": 200, "content_type": "application/json",
                               "repeat": {"head": '{"data": [', "piece": "[1],",
                                          "count": (256 << 20) // 4, "tail": "[1]]}"}}},
        "good-token": {"phones": [[1, "G", "Good", "phone", "127.0.0.1:%s" % phone_port,
                                   "2030-12-31", "ON"]], "days_left": 9},
    },
}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(scenario, f)
os.replace(path + ".tmp", path)
PY
run="$work/run"
demo_lay_out_run "$program" "$run"
printf '%s\n' deep-token huge-token unknown-token good-token >"$run/bin/token.txt"
demo_choose_adb_port
demo_start_xvfb

# The program's output goes to a reader that stops after one line; later writes find no reader.
(cd "$run" && exec env -u QT_QPA_PLATFORM DISPLAY="$demo_display" \
  ANDROID_ADB_SERVER_PORT="$demo_adb_port" ./TALVERO) \
  > >(head -n 1 >"$work/first-line.txt") 2>"$work/talvero.err" </dev/null &
demo_program_pid="$!"
demo_pids+=("$demo_program_pid")
demo_run="$run"
demo_find_window
demo_press_load_token

# The good token's relay: the one network device adb lists.
good_relay() {
  demo_adb devices 2>/dev/null | sed -n 's/^\([0-9.]*:[0-9]*\)\tdevice$/\1/p' | head -n 1
}
attached() { [ -n "$(good_relay)" ]; }
demo_wait_until 120 "the good token's phone is attached" attached
relay="$(good_relay)"
reply="$(demo_adb -s "$relay" shell echo through the relay 2>&1)" || true
[ "$reply" = "through the relay" ] || demo_die "adb shell echo through $relay answered: $reply"
passed "the good token's phone answers through $relay"

# Still up after every answer was read, and after writing to a pipe without a reader.
grep -q . "$work/first-line.txt" || demo_die "the program wrote nothing"
demo_wait_until 60 "the expiry watcher has asked about every token" \
  eval '[ "$(grep -c "api-get-ngay" "$work/service-requests.log")" -ge 4 ]'
kill -0 "$demo_program_pid" 2>/dev/null || demo_die "the program ended: $(tail -n 5 "$work/talvero.err")"
passed "the program is up after the hostile answers and a closed output"

if [ -n "$sanitizer" ]; then
  passed "peak memory not checked under the $sanitizer sanitizer"
  exit 0
fi
peak_kb="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$demo_program_pid/status")"
[ -n "$peak_kb" ] || demo_die "no peak memory figure for the program"
[ "$peak_kb" -lt $((200 * 1024)) ] || demo_die "peak memory $((peak_kb / 1024)) MB, not under 200 MB"
passed "peak memory $((peak_kb / 1024)) MB"
