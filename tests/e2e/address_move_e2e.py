#!/usr/bin/env python3
"""End-to-end test of a change of the machine's own address, in a network namespace made for the
run: the real program (built for a rental service on 127.0.0.1:PORT with the CA
STATE_DIR/ca.pem), three fake phones, the real adb on a private server port, and the host name
resolving to the namespace's own address (`ip netns exec` puts the namespace's hosts file in
place of /etc/hosts).

- LOAD TOKEN attaches the three phones through relays on 10.231.0.1;
- the address is replaced by 10.231.0.9 (the hosts file too, as a new lease would), and the
  program opens the three relays again there: three more rows;
- `adb kill-server`: the program starts a server, and each phone is `device` again, once,
  through its relay on the new address, within 30 s.

Needs root and `ip`; without them the run is skipped (exit code 77).

Usage: address_move_e2e.py PROGRAM PORT STATE_DIR
"""

import contextlib
import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from demo_harness import (Failure, adb_states, end_adb_server, passed,  # noqa: E402
                          run_end_to_end, wait_until)

SKIPPED = 77
TOKEN = "address-move"
PHONES = 3
OLD_ADDRESS = "10.231.0.1"
NEW_ADDRESS = "10.231.0.9"
PREFIX = "talvero-move-"
STATUS_LINE = "Status bar: "
# How soon the phones are back after the address changed, whatever brought adb back.
BACK_SECONDS = 30


def ip(*args, namespace=None):
    command = ["ip"] + (["-n", namespace] if namespace else []) + list(args)
    subprocess.run(command, check=True, capture_output=True, timeout=30, stdin=subprocess.DEVNULL)


def hosts_file(namespace):
    return Path("/etc/netns") / namespace / "hosts"


def write_hosts(namespace, address):
    """The namespace's hosts file, rewritten in place (truncated, same file): `ip netns exec`
    bound it over /etc/hosts, so a new file put in its place would not be seen there."""
    hosts_file(namespace).write_text("127.0.0.1 localhost\n%s %s\n" % (
        address, socket.gethostname()), encoding="utf-8")


def remove_namespace(namespace):
    with contextlib.suppress(subprocess.SubprocessError):
        ip("netns", "delete", namespace)
    shutil.rmtree(hosts_file(namespace).parent, ignore_errors=True)


def remove_left_behind():
    """The namespaces of runs whose process no longer exists (one ended from outside)."""
    with contextlib.suppress(FileNotFoundError):
        for entry in os.listdir("/run/netns"):
            if not entry.startswith(PREFIX):
                continue
            pid = int(entry[len(PREFIX):]) if entry[len(PREFIX):].isdigit() else 0
            if pid and not Path("/proc/%d" % pid).exists():
                remove_namespace(entry)


def outside(argv):
    """Makes the namespace (loopback, and a veth pair of its own whose end farm0 holds
    OLD_ADDRESS), runs this script inside it, and removes it."""
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("address_move_e2e: skipped: needs root and ip", flush=True)
        return SKIPPED
    remove_left_behind()
    namespace = PREFIX + str(os.getpid())
    remove_namespace(namespace)
    try:
        ip("netns", "add", namespace)
        ip("link", "set", "lo", "up", namespace=namespace)
        ip("link", "add", "farm0", "type", "veth", "peer", "name", "farm1", namespace=namespace)
        ip("addr", "add", OLD_ADDRESS + "/24", "dev", "farm0", namespace=namespace)
        ip("link", "set", "farm0", "up", namespace=namespace)
        ip("link", "set", "farm1", "up", namespace=namespace)
        hosts_file(namespace).parent.mkdir(parents=True, exist_ok=True)
        write_hosts(namespace, OLD_ADDRESS)
    except subprocess.CalledProcessError as failure:
        remove_namespace(namespace)
        print("address_move_e2e: skipped: no namespace here: %s" % failure.stderr, flush=True)
        return SKIPPED
    try:
        return subprocess.run(["ip", "netns", "exec", namespace, sys.executable, __file__,
                               "--inside", namespace] + argv, stdin=subprocess.DEVNULL,
                              timeout=600).returncode
    finally:
        remove_namespace(namespace)


def inside(namespace, program, port, state):
    def body(h):
        h.start_service(port, state)
        h.start_phones(PHONES)
        h.write_scenario({"notice": "a farm", "tokens": {TOKEN: {"days_left": 30, "phones": [
            [number, "F", "Farm", "phone%d" % number, "127.0.0.1:%d" % phone_port,
             "2030-12-31", "ON"] for number, phone_port in enumerate(h.phone_ports, 1)]}}})
        run = h.work / "run"
        h.lay_out_run(program, run, tokens=[TOKEN])
        h.choose_adb_port()
        h.start_xvfb()
        h.start_program(["./TALVERO"], run, run / "talvero.out")
        h.find_window()
        h.press_load_token_until(lambda: h.rented_phone_requests() > 0)
        h.wait_for_relay_lines(PHONES)

        def states():
            return adb_states(h.adb_port) or {}

        def on(address):
            return [relay for relay, _ in h.relay_lines() if relay.startswith(address + ":")]

        def attached(relays):
            listed = states()
            return all(listed.get(relay) == "device" for relay in relays)

        old = on(OLD_ADDRESS)
        if len(old) != PHONES:
            raise Failure("relays on %s: %s" % (OLD_ADDRESS, h.relay_lines()))
        if not wait_until(60, lambda: attached(old), interval=0.2):
            raise Failure("LOAD TOKEN did not attach its relays: %s" % states())
        passed("LOAD TOKEN attached %d phones through %s" % (PHONES, OLD_ADDRESS))

        # As a new lease comes: the old address goes, the new one comes. (Linux drops the
        # secondary addresses of a subnet with its primary, so the new one can't come first.)
        ip("addr", "del", OLD_ADDRESS + "/24", "dev", "farm0")
        ip("addr", "add", NEW_ADDRESS + "/24", "dev", "farm0")
        write_hosts(namespace, NEW_ADDRESS)
        if not wait_until(BACK_SECONDS, lambda: len(on(NEW_ADDRESS)) >= PHONES, interval=0.2):
            raise Failure("the relays were not opened again on %s: %s" % (
                NEW_ADDRESS, h.relay_lines()))
        new = on(NEW_ADDRESS)
        phones_of_new = sorted(phone for relay, phone in h.relay_lines() if relay in new)
        phones_of_old = sorted(phone for relay, phone in h.relay_lines() if relay in old)
        if len(h.relay_lines()) != 2 * PHONES or phones_of_new != phones_of_old:
            raise Failure("the rows did not grow by one per phone: %s" % h.relay_lines())
        kept = [relay for relay in new if relay.split(":")[1] in {r.split(":")[1] for r in old}]
        passed("the %d relays opened again on %s, %d on their own port" % (
            PHONES, NEW_ADDRESS, len(kept)))

        end_adb_server(h)

        def once_each():
            listed = states()
            devices = [relay for relay in old + new if listed.get(relay) == "device"]
            return sorted(devices) == sorted(new)

        if not wait_until(BACK_SECONDS, once_each, interval=0.2):
            raise Failure("after adb kill-server the phones were not back through %s within %d s:"
                          " %s" % (NEW_ADDRESS, BACK_SECONDS, states()))
        passed("after adb kill-server each phone is device once, through %s" % NEW_ADDRESS)
        shown = [line for line in h.program_output().splitlines()
                 if line.startswith(STATUS_LINE) and "đã chuyển sang " + NEW_ADDRESS in line]
        if not shown:
            raise Failure("the status bar never said the relays moved to %s" % NEW_ADDRESS)
        changed = "Own IPv4 address changed from %s to %s" % (OLD_ADDRESS, NEW_ADDRESS)
        if changed not in h.program_output():
            raise Failure("no line says: %s" % changed)
        passed("the status bar and the log say so: %s" % shown[-1][len(STATUS_LINE):])

    return run_end_to_end(port, ["run/talvero.out", "run/talvero.log", "service.out",
                                 "phone*.out"], body, Path(state).parent)


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        namespace_arg, program_arg, port_arg, state_arg = sys.argv[2:6]
        sys.exit(inside(namespace_arg, program_arg, int(port_arg), state_arg))
    sys.exit(outside(sys.argv[1:4]))
