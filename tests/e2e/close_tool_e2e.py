#!/usr/bin/env python3
"""End-to-end test of ĐÓNG TOOL beside a farm: the real program (built for a rental service on
127.0.0.1:PORT with the CA STATE_DIR/ca.pem, and bearing an image name of its own, so that its
end-program command ends no other program), a hundred fake phones served by two processes, and
the real adb on a private server port.

- LOAD TOKEN attaches all hundred relays;
- `adb kill-server` under the farm: the program starts a server and every relay comes back;
- ĐÓNG TOOL: the program ends itself, and adb's list holds none of its relays then, nor a few
  seconds later (no relay is left `offline`, re-dialed by adb for as long as its server runs).

adb's list is read over adb's protocol here, which starts no server.

Usage: close_tool_e2e.py PROGRAM PORT STATE_DIR
"""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from demo_harness import (FIXTURES, Failure, adb_states, end_adb_server, passed,  # noqa: E402
                          run_end_to_end, wait_until)

TOKEN = "close-tool-farm"
PHONES = 100
PHONES_PER_PROCESS = 50
# How long the list is watched after the program ended: adb re-dials a device whose connection
# dropped several times a second, so one left behind shows at once.
AFTERWARDS_SECONDS = 3
def start_phones(h, count):
    """`count` fake phones, PHONES_PER_PROCESS to a process; their ports."""
    started = []
    for first in range(0, count, PHONES_PER_PROCESS):
        number = first // PHONES_PER_PROCESS + 1
        port_file = h.work / ("phones%d.ports" % number)
        log = h.work / ("phones%d.out" % number)
        process = h.spawn([sys.executable, str(FIXTURES / "fake_phone.py"), "--port", "0",
                           "--count", str(min(PHONES_PER_PROCESS, count - first)),
                           "--port-file", str(port_file), "--serial-name", "farm%d" % number],
                          log)
        started.append((port_file, process, log))
    ports = []
    for port_file, process, log in started:
        if not wait_until(60, lambda: port_file.exists() or process.poll() is not None):
            raise Failure("fake phones did not start: %s" % log.read_text())
        if process.poll() is not None:
            raise Failure("fake phones ended: %s" % log.read_text())
        ports += [int(line) for line in port_file.read_text().split()]
    return ports


def test(program, port, state):
    def body(h):
        h.start_service(port, state)
        phone_ports = start_phones(h, PHONES)
        h.write_scenario({"notice": "a farm", "tokens": {TOKEN: {"days_left": 30, "phones": [
            [number, "F", "Farm", "phone%d" % number, "127.0.0.1:%d" % phone_port,
             "2030-12-31", "ON"] for number, phone_port in enumerate(phone_ports, 1)]}}})
        run = h.work / "run"
        name = Path(program).name
        h.lay_out_run(program, run, tokens=[TOKEN], name=name)
        h.choose_adb_port()
        h.start_xvfb()
        process = h.start_program(["./" + name], run, run / "talvero.out")
        h.find_window()
        h.press_load_token_until(lambda: h.rented_phone_requests() > 0)
        h.wait_for_relay_lines(PHONES)
        relays = [relay for relay, _ in h.relay_lines()]

        def states():
            return adb_states(h.adb_port) or {}

        def all_attached(what, seconds):
            started = time.monotonic()
            if not wait_until(seconds, lambda: all(states().get(r) == "device" for r in relays),
                              interval=0.2):
                listed = states()
                missing = [r for r in relays if listed.get(r) != "device"]
                raise Failure("%s: %d of %d relays not attached within %d s: %s" % (
                    what, len(missing), len(relays), seconds, missing[:10]))
            passed("%s: all %d relays attached in %.1f s" % (
                what, len(relays), time.monotonic() - started))

        all_attached("LOAD TOKEN", 120)
        end_adb_server(h)
        all_attached("adb kill-server under the farm", 120)

        try:
            h.press_close_tool()
        except subprocess.CalledProcessError:
            pass  # the pointer's move off the button after the click: the window is gone with it
        if not wait_until(30, lambda: process.poll() is not None, interval=0.1):
            raise Failure("ĐÓNG TOOL did not end the program within 30 s")
        left = set(states()) & set(relays)
        if left:
            raise Failure("ĐÓNG TOOL left %d of the program's relays in adb's list: %s" % (
                len(left), sorted(left)[:10]))
        time.sleep(AFTERWARDS_SECONDS)  # the span watched, not a wait for something to happen
        left = set(states()) & set(relays)
        if left:
            raise Failure("%g s after ĐÓNG TOOL adb lists %d of the program's relays: %s" % (
                AFTERWARDS_SECONDS, len(left), sorted(left)[:10]))
        passed("ĐÓNG TOOL ended the program and left none of its %d relays in adb's list"
               % len(relays))

    return run_end_to_end(port, ["run/talvero.out", "run/talvero.log", "service.out",
                                 "phones*.out"], body, Path(state).parent)


if __name__ == "__main__":
    program_arg, port_arg, state_arg = sys.argv[1:4]
    sys.exit(test(program_arg, int(port_arg), state_arg))
