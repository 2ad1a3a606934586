#!/usr/bin/env python3
"""End-to-end test of the real program: the headless demo run (tests/fixtures/demo_harness.py)
against a TALVERO built for a rental service on 127.0.0.1:PORT with the CA STATE_DIR/ca.pem (the
service makes it there on its first run). Then: talvero.log beside the program holds the run's
first line and the relay and connect lines, each after its time; a 20 MB stream through one relay arrives intact,
the program wrote its "New connection from (...)" lines, and once the service rejects the first
token, a fresh press of LOAD TOKEN (whose revocation watcher looks at the first token at once)
detaches that token's two phones from adb while the other token's phone stays.

Usage: demo_e2e.py PROGRAM PORT STATE_DIR
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from demo_harness import (DEMO_TOKENS, Failure, passed, run_end_to_end,  # noqa: E402
                          wait_for_run_log, wait_until)

STREAM_SIZE = 20000000


def stream_is_intact(path, size):
    data = Path(path).read_bytes()
    period = bytes((i * 31) % 251 for i in range(251))  # byte i is (i * 31) % 251
    return data == (period * (size // 251 + 1))[:size]


def test(program, port, state):
    def body(h):
        h.start_service(port, state)
        h.start_phones(3)
        h.write_demo_scenario(*DEMO_TOKENS)
        run = h.work / "run"
        h.lay_out_run(program, run)
        h.choose_adb_port()
        relays = h.headless(run)
        passed("adb lists the three relays as devices and echoes through each: %s"
               % " ".join(relays))
        logged = wait_for_run_log(run / "talvero.log", relays)
        passed("talvero.log beside the program: %s, then the relay and connect lines, each "
               "with its time" % logged[0])

        # A 20 MB stream through the first relay, byte for byte.
        stream = h.work / "stream.bin"
        with open(stream, "wb") as out:
            if h.adb("-s", relays[0], "shell", "stream", str(STREAM_SIZE), stdout=out,
                     capture_output=False).returncode != 0:
                raise Failure("the stream through %s failed" % relays[0])
        if not stream_is_intact(stream, STREAM_SIZE):
            raise Failure("the stream's bytes differ")
        passed("20 MB through %s arrived intact" % relays[0])

        output = h.program_output().splitlines()
        connections = sum(1 for line in output if line.startswith("New connection from ("))
        if connections < 3:
            raise Failure('%d "New connection from (" lines, not 3 or more' % connections)
        passed('%d "New connection from (" lines' % connections)

        # The service stops accepting the first token (the token file's first line); a fresh
        # press, seen to arrive by its request for rented phones.
        h.write_demo_scenario(DEMO_TOKENS[1])
        asked_before = h.rented_phone_requests()
        h.press_load_token_until(lambda: h.rented_phone_requests() > asked_before)
        h.wait_for_adb(60, "adb no longer lists %s" % " ".join(relays[:2]),
                       lambda devices: not devices & set(relays[:2]))
        # Each line is written once its adb disconnect has returned, which may be just after adb
        # stops listing the device. The revocation watcher and the keeper (which lets a refused
        # token's relays go at the press) both detach them; whichever of the two adb answered
        # first writes adb's "disconnected", the other adb's "no such device".
        def said_disconnected(relay):
            return any(line == "disconnected " + relay or
                       (line.startswith("Attachment keeper: detach " + relay + " ") and
                        line.endswith(": disconnected " + relay))
                       for line in h.program_output().splitlines())

        for relay in relays[:2]:
            if not wait_until(10, lambda relay=relay: said_disconnected(relay)):
                raise Failure('the program\'s output has no "disconnected %s"' % relay)
        # The press opened a new relay for the accepted token's phone; once adb lists it, the
        # phone's earlier relay leaves adb, so the phone is there once.
        h.wait_for_relay_lines(4)
        relay = h.relay_of_phone(3, 2)
        h.wait_for_adb(60, "adb lists the new relay %s, not the earlier %s" % (relay, relays[2]),
                       lambda devices: relay in devices and relays[2] not in devices)
        passed("the rejected token's relays were detached; the other token's phone serves "
               "through its new relay %s alone" % relay)

    return run_end_to_end(port, ["run/talvero.out", "run/talvero.log", "service.out",
                                 "phone*.out"],
                          body, Path(state).parent)


if __name__ == "__main__":
    program_arg, port_arg, state_arg = sys.argv[1:4]
    sys.exit(test(program_arg, int(port_arg), state_arg))
