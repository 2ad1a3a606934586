#!/usr/bin/env python3
"""End-to-end test of the real program against a rental service that misbehaves: a notice nested
200,000 deep, and for three of four tokens a rental list nested 200,000 deep, one of 256 MB and a
good one. The program's standard output is a pipe whose reader goes away after the first line.
The program must stay up, its peak memory stay under 200 MB, and the good token's phone must
attach to adb and answer through its relay.

Usage: hostile_service_e2e.py PROGRAM PORT STATE_DIR [SANITIZER]
With a SANITIZER (the program's build uses one) the memory figure is not checked: it would count
the sanitizer's own shadow memory and quarantine.
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from demo_harness import Failure, passed, run_end_to_end, tail, wait_until  # noqa: E402

DEPTH = 200000


def hostile_scenario(phone_port):
    deep = "[" * DEPTH + "]" * DEPTH

    def raw(body):
        return {"status": 200, "content_type": "application/json", "body": body}
    return {
        "notice_raw": raw('{"data": [{"content": %s}]}' % deep),
        "tokens": {
            "deep-token": {"raw": raw('{"data": %s}' % deep)},
            # 256 MiB of [1] elements, streamed.
            "huge-token": {"raw": {"status": 200, "content_type": "application/json",
                                   "repeat": {"head": '{"data": [', "piece": "[1],",
                                              "count": (256 << 20) // 4, "tail": "[1]]}"}}},
            "good-token": {"phones": [[1, "G", "Good", "phone", "127.0.0.1:%d" % phone_port,
                                       "2030-12-31", "ON"]], "days_left": 9},
        },
    }


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure("no peak memory figure for the program")


def test(program, port, state, sanitizer):
    def body(h):
        h.start_service(port, state)
        h.start_phones(1)
        h.write_scenario(hostile_scenario(h.phone_ports[0]))
        run = h.work / "run"
        h.lay_out_run(program, run, ["deep-token", "huge-token", "unknown-token", "good-token"])
        h.choose_adb_port()
        h.start_xvfb()

        # The program's output goes to a reader that stops after one line; later writes find
        # no reader.
        with open(h.work / "first-line.txt", "wb") as first_line:
            reader = h.spawn(["head", "-n", "1"], h.work / "head.err", stdin=subprocess.PIPE,
                             stdout=first_line)
        program_process = h.start_program(["./TALVERO"], run, h.work / "talvero.err",
                                          stdout=reader.stdin)
        reader.stdin.close()  # the program holds the pipe's only writing end now
        h.find_window()
        asked_before = h.rented_phone_requests()
        h.press_load_token_until(lambda: h.rented_phone_requests() > asked_before)

        # The good token's relay: the one network device adb lists.
        def good_relay():
            devices = h.adb_devices() or set()
            return next((d for d in sorted(devices) if ":" in d), None)
        relay = wait_until(120, good_relay, interval=0.5)
        if relay is None:
            raise Failure("timed out waiting until the good token's phone is attached; adb "
                          "devices: %s" % h.adb_listing())
        reply = h.adb("-s", relay, "shell", "echo", "through", "the", "relay", text=True)
        if (reply.stdout + reply.stderr).strip() != "through the relay":
            raise Failure("adb shell echo through %s answered: %s" % (relay, reply.stdout +
                                                                        reply.stderr))
        passed("the good token's phone answers through %s" % relay)

        # Still up after every answer was read, and after writing to a pipe without a reader.
        if not (h.work / "first-line.txt").read_text(errors="replace").strip():
            raise Failure("the program wrote nothing")
        if not wait_until(60, lambda: h.requests_of_kind("api-get-ngay") >= 4, interval=0.5):
            raise Failure("timed out waiting until the expiry watcher has asked about every "
                          "token")
        if program_process.poll() is not None:
            raise Failure("the program ended: %s" % tail(h.work / "talvero.err", 5))
        passed("the program is up after the hostile answers and a closed output")

        if sanitizer:
            passed("peak memory not checked under the %s sanitizer" % sanitizer)
            return
        peak_kb = peak_memory_kb(program_process.pid)
        if peak_kb >= 200 * 1024:
            raise Failure("peak memory %d MB, not under 200 MB" % (peak_kb // 1024))
        passed("peak memory %d MB" % (peak_kb // 1024))

    return run_end_to_end(port, ["talvero.err", "first-line.txt", "service.out"],
                          body, Path(state).parent)


if __name__ == "__main__":
    sanitizer_arg = sys.argv[4] if len(sys.argv) > 4 else ""
    sys.exit(test(sys.argv[1], int(sys.argv[2]), sys.argv[3], sanitizer_arg))
