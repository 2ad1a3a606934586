#!/usr/bin/env python3
"""End-to-end test of the attachment keeper: the real program (built for a rental service on
127.0.0.1:PORT with the CA STATE_DIR/ca.pem, and with the attachment keeper's waits divided by
DIVISOR), the fake phones, the real adb on a private server port. Each span below that the
keeper's waits set is named as the program's own waits measure it, and watched for a DIVISORth of
it. After LOAD TOKEN has attached three relays:

- steady state: the program starts no adb process in 60 s;
- an outside `adb disconnect <relay>`: the relay comes back, and the status bar counts the
  change within a second and then all three in adb again;
- `adb kill-server`: the program starts the server (`ADB/adb -P PORT nodaemon server`) and every
  relay comes back;
- a phone that refuses connections for 40 s, then back: its relay comes back;
- a token taken out of the file: the keeper detaches its relay, and it stays detached;
- a press that the service answers "rents nothing" for a token: the token's relays leave adb at
  once, and an outside `adb disconnect` of one leaves it detached;
- a token the service rejects: the revocation watcher of a fresh press detaches its relays and
  they stay detached;
- a farm's press: forty phones that accept and never answer beside the three good ones; the
  earlier press's relays are let go, an outside disconnect of a good one is healed within 5 s
  and `adb kill-server` within 15 s (limits that no build divides);
- the farm pressed again: the earlier farm press's relays leave adb once the new ones are
  attached, so each phone is there once.

While phone 3 refuses connections, adb dials its relay at most half as often as adb alone would
(about four times a second): the keeper detaches a relay adb re-dials in vain and attaches it
again on its own backoff. (With the program's own waits that is below once a second; here the
keeper's attempts come DIVISOR times as often while adb's dials before each detach do not get
fewer, so the count is held against adb's own rate, which no build changes.)

What needs no real program and adb (a server of another version, the connection's waits, the
lists adb queues) is tested against the fake adb server in tests/adb and tests/actions.

After each re-attach `adb -s <relay> shell echo` works. The program's adb (ADB/adb) is a wrapper
that logs every call before it runs the real adb: the program runs it only to start a server, and
asks everything else of the server over adb's protocol. adb's list is read over that protocol
here too, which starts no server, so that only the program can start one.

Usage: keeper_e2e.py PROGRAM PORT STATE_DIR DIVISOR
"""

import os
import signal
import socket
import stat
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from demo_harness import (DEMO_TOKENS, Failure, adb_states, passed, run_end_to_end,  # noqa: E402
                          tail, wait_until)

# Spans as the program's own waits measure them; each is watched for a DIVISORth of it.
# Steady state: three of a relay's longest waits between attempts (20 s), one of the server's
# (60 s).
STEADY_SECONDS = 60
# A phone's silence: five attempts on its relay's backoff (2, 4, 8, 16 s).
SILENCE_SECONDS = 40
# How often adb dials a relay it lists as offline, left to itself; no build of the program changes
# it.
ADB_REDIALS_PER_SECOND = 4
# How long a relay that is let go is watched: the keeper looks every second and attaches a wanted
# relay on its first wait (2 s).
LET_GO_SECONDS = 15
DEAD_PHONES = 40  # a quarter of a farm switched off is ordinary
# The test build's line for each text its status bar shows, and how soon the status bar shows a
# change of adb's list (a user's "within a second"; no build divides it).
STATUS_LINE = "Status bar: "
STATUS_LIMIT_SECONDS = 1


def test(program, port, state, divisor):
    steady_seconds = STEADY_SECONDS / divisor
    silence_seconds = SILENCE_SECONDS / divisor
    let_go_seconds = LET_GO_SECONDS / divisor

    def body(h):
        h.start_service(port, state)
        h.start_phones(3)
        h.write_demo_scenario(*DEMO_TOKENS)
        run = h.work / "run"
        h.lay_out_run(program, run)
        calls = h.work / "adb-calls.log"
        wrapper = run / "ADB" / "adb"
        real_adb = os.path.realpath(wrapper)
        wrapper.unlink()
        wrapper.write_text('#!/bin/sh\necho "$*" >> "%s"\nexec "%s" "$@"\n' % (calls, real_adb))
        wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
        h.choose_adb_port()
        relays = h.headless(run)

        def adb_calls():
            try:
                return calls.read_text().splitlines()
            except FileNotFoundError:
                return []

        def states():
            return adb_states(h.adb_port) or {}

        def back(what, wanted, seconds=120):
            """Waits until every relay of `wanted` is listed as device, then echoes through
            each; returns the seconds it took."""
            started = time.monotonic()
            if not wait_until(seconds, lambda: all(states().get(r) == "device" for r in wanted),
                              interval=0.2):
                raise Failure("%s: not back within %d s; adb lists %s" % (
                    what, seconds, states()))
            took = time.monotonic() - started
            for relay in wanted:
                h.echo_through(relay)
            passed("%s: %s back as device in %.1f s, adb shell echo works" % (
                what, " ".join(wanted), took))
            return took

        def stays_away(what, relay_set, seconds):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                listed = set(states()) & relay_set
                if listed:
                    raise Failure("%s: attached again: %s" % (what, listed))
                time.sleep(0.2)
            passed("%s: %s not attached again in %g s" % (what, " ".join(relay_set), seconds))

        # Steady state: LOAD TOKEN has run its connects (adb lists every relay as device by now),
        # as requests to the server that its first connect started; nothing more is started.
        server_start = "-P %d nodaemon server" % h.adb_port
        if not wait_until(30, lambda: all("connected to " + relay in h.program_output()
                                          for relay in relays)):
            raise Failure("the program's connects did not attach each relay: %s"
                          % tail(run / "talvero.log"))
        if adb_calls() != [server_start]:
            raise Failure("the program ran adb for more than one server start: %s" % adb_calls())
        before = adb_calls()
        time.sleep(steady_seconds)  # the span watched, not a wait for something to happen
        started = adb_calls()[len(before):]
        if started:
            raise Failure("the program started adb in steady state: %s" % started)
        passed("steady state: no adb process started by the program in %g s (%d calls before: "
               "%s)" % (steady_seconds, len(before), "; ".join(sorted(set(before)))))

        # (1) An outside disconnect, and the status bar's count of it (the test build writes
        # each text the status bar shows).
        def status_texts():
            return [line[len(STATUS_LINE):] for line in h.program_output().splitlines()
                    if line.startswith(STATUS_LINE)]

        all_in = "3 máy: 3 trong adb"
        if not wait_until(10, lambda: status_texts()[-1:] == [all_in]):
            raise Failure("the status bar does not count 3 phones in adb: %s" % status_texts())
        passed("status bar: %s" % all_in)
        shown = len(status_texts())
        disconnected = time.monotonic()
        h.adb("disconnect", relays[0])
        counted = wait_until(STATUS_LIMIT_SECONDS,
                             lambda: [t for t in status_texts()[shown:] if t != all_in],
                             interval=0.05)
        if not counted:
            raise Failure("the status bar did not count the disconnect within %g s: %s" % (
                STATUS_LIMIT_SECONDS, status_texts()[shown:]))
        passed("status bar after adb disconnect, in %.2f s: %s" % (
            time.monotonic() - disconnected, counted[0]))
        back("outside adb disconnect", relays[:1])
        if not wait_until(10, lambda: status_texts()[-1:] == [all_in]):
            raise Failure("the status bar does not count 3 phones in adb again: %s"
                          % status_texts()[shown:])
        passed("status bar again: %s" % all_in)

        # (2) adb kill-server: the program starts it again.
        calls_before = len(adb_calls())
        h.adb("kill-server")
        if not wait_until(30, lambda: adb_states(h.adb_port) is None, interval=0.1):
            raise Failure("adb kill-server left the server running")
        back("adb kill-server", relays)
        started_again = adb_calls()[calls_before:]
        if not started_again or set(started_again) != {server_start}:
            raise Failure("the server came back, but not by the program's start of it: %s"
                          % started_again)

        # (3) Phone 3 silent for 40 s, then back.
        phone3 = h.processes[3]  # the service, then phones 1 to 3
        phone3.send_signal(signal.SIGUSR1)
        if not wait_until(60, lambda: states().get(relays[2]) != "device", interval=0.2):
            raise Failure("adb kept listing the silent phone as device: %s" % states())
        refused_before = h.program_output().count("Error handling client")
        time.sleep(silence_seconds)  # the phone's silence itself
        # adb dials a relay whose phone refuses about four times a second; the keeper detaches it
        # and attaches it again on its own backoff.
        dials = h.program_output().count("Error handling client") - refused_before
        alone = ADB_REDIALS_PER_SECOND * silence_seconds
        if dials > alone / 2:
            raise Failure("adb dialed the silent phone's relay %d times in %g s (left to itself, "
                          "about %d)" % (dials, silence_seconds, alone))
        passed("a phone that refuses: its relay dialed %d times in %g s (left to itself, adb "
               "about %d)" % (dials, silence_seconds, alone))
        phone3.send_signal(signal.SIGUSR2)
        back("a phone silent for %g s" % silence_seconds, relays[2:])

        # (4) The token of phone 3 taken out of the file: the keeper detaches its relay itself.
        h.write_tokens(run, DEMO_TOKENS[:1])
        if not wait_until(30, lambda: relays[2] not in states(), interval=0.2):
            raise Failure("a token taken out of the file left %s in adb: %s" % (
                relays[2], states()))
        stays_away("token taken out of the file", {relays[2]}, let_go_seconds)

        # (5) The service says the first token rents nothing: the press lets its relays go, and
        # they stay detached.
        h.write_scenario({"notice": "rents nothing", "tokens": {
            DEMO_TOKENS[0]: {"phones": [], "days_left": 30}}})
        asked = h.rented_phone_requests()
        h.press_load_token_until(lambda: h.rented_phone_requests() > asked)
        if not wait_until(30, lambda: not set(states()) & set(relays[:2]), interval=0.2):
            raise Failure("a press that rents nothing left %s attached: %s" % (relays[:2],
                                                                                states()))
        h.adb("disconnect", relays[0])
        stays_away("a token that rents nothing", set(relays[:2]), let_go_seconds)

        # (6) The service rejects the first token: a fresh press's watcher detaches phones 1, 2.
        h.write_demo_scenario(DEMO_TOKENS[1])
        asked = h.rented_phone_requests()
        h.press_load_token_until(lambda: h.rented_phone_requests() > asked)
        if not wait_until(60, lambda: not set(states()) & set(relays[:2]), interval=0.2):
            raise Failure("the revocation did not detach %s: %s" % (relays[:2], states()))
        stays_away("a revoked token", set(relays[:2]), let_go_seconds)

        # (7) A farm's press: phones 1 to 3 again, beside forty that accept and never answer (adb
        # gives up on each after 10 s). The earlier press's relays are let go, also those whose
        # revocation the new press's watcher takes back and the one whose token is back.
        dead = []
        for _ in range(DEAD_PHONES):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(64)  # connections wait in the backlog, never accepted or answered
            dead.append(listener)
        dead_phones = {"127.0.0.1:%d" % listener.getsockname()[1] for listener in dead}

        def phone(number, label, address):
            return [number, label, "Farm", "phone%d" % number, address, "2030-12-31", "ON"]

        good_phones = ["127.0.0.1:%d" % port for port in h.phone_ports]
        h.write_tokens(run, DEMO_TOKENS)
        h.write_scenario({"notice": "a farm", "tokens": {
            DEMO_TOKENS[0]: {"days_left": 30, "phones": [
                phone(1, "A", good_phones[0]), phone(2, "A", good_phones[1])] + [
                phone(10 + i, "D", address) for i, address in enumerate(sorted(dead_phones))]},
            DEMO_TOKENS[1]: {"days_left": 30, "phones": [phone(3, "B", good_phones[2])]}}})
        def press_farm():
            """LOAD TOKEN on the farm: its relays, each with the phone it leads to."""
            opened = len(h.relay_lines())
            asked = h.rented_phone_requests()
            h.press_load_token_until(lambda: h.rented_phone_requests() > asked)
            h.wait_for_relay_lines(opened + 3 + DEAD_PHONES)
            return h.relay_lines()[opened:]

        def good_relays(new):
            return [next(relay for relay, to in new if to == address) for address in good_phones]

        new = press_farm()
        good = good_relays(new)
        dead_relays = [relay for relay, to in new if to in dead_phones]
        back("a farm's press", good)
        # adb lists a relay whose phone never answers as offline: connected, then reconnected.
        def tried(relay, output):
            return any("Attachment keeper: %s %s " % (step, relay) in output
                       for step in ("connect", "reconnect"))
        if not wait_until(60, lambda: all(tried(relay, h.program_output())
                                          for relay in dead_relays)):
            raise Failure("the keeper did not try the %d dead relays: %s"
                          % (DEAD_PHONES, tail(run / "talvero.log")))
        h.adb("disconnect", good[0])
        back("an outside disconnect beside %d dead phones" % DEAD_PHONES, good[:1], seconds=5)
        h.adb("kill-server")
        if not wait_until(30, lambda: adb_states(h.adb_port) is None, interval=0.1):
            raise Failure("adb kill-server left the server running")
        back("adb kill-server beside %d dead phones" % DEAD_PHONES, good, seconds=15)
        earlier = set(relays) & set(states())
        if earlier:
            raise Failure("relays of the earlier press attached again: %s" % earlier)
        passed("the earlier press's relays %s let go" % " ".join(relays))

        # (8) The same farm pressed again: once its new relays are attached, the earlier farm
        # press's relays leave adb, so each phone is there once.
        newer_good = good_relays(press_farm())
        back("a second farm press", newer_good)
        if not wait_until(30, lambda: not set(good) & set(states()), interval=0.2):
            raise Failure("the earlier farm press's relays stayed in adb: %s" % states())
        passed("each phone once in adb: %s detached, %s attached" % (
            " ".join(good), " ".join(newer_good)))
        for listener in dead:
            listener.close()

    return run_end_to_end(port, ["run/talvero.out", "run/talvero.log", "service.out",
                                 "phone*.out", "phone*.log", "adb-calls.log"], body,
                          Path(state).parent)


if __name__ == "__main__":
    program_arg, port_arg, state_arg, divisor_arg = sys.argv[1:5]
    sys.exit(test(program_arg, int(port_arg), state_arg, int(divisor_arg)))
