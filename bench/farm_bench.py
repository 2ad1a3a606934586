#!/usr/bin/env python3
"""Farm benchmark (not a test): how long one press of LOAD TOKEN takes to attach a farm of fake
phones to adb, and how long adb takes to have every phone again after `adb kill-server`, each
beside a floor measured in the same run, with the CPU both sides spent.

For each phone count, in each pass (the whole machine; or the program and the floor each held to
the same few CPUs, `--cores N`), in this order:

- floor: a fresh adb server on a private port (started before the clock), then `adb connect` run
  side by side straight to the phones (no relay, one adb process per phone, all started at
  once), timed from the first connect started until adb lists every phone as "device";
- restart floor: on that server, `adb kill-server`, then the floor's procedure again: one `adb
  start-server` and the same connects, timed from the kill until adb lists every phone as
  "device" again;
- press: another fresh server (started before the click), the real program (built for the
  rental service on 127.0.0.1:PORT) on a virtual display, one token renting that many phones,
  LOAD TOKEN pressed, timed from the click until adb lists every relay as "device";
- restart: `adb kill-server`, timed until a new server (the program starts it) lists every
  relay as "device" again. As in the restart floor, the bench waits for the old server to end
  and follows the new one from its first answer, so both sides are seen alike.

The restart is compared with the restart floor, not with the floor: after a kill both sides
must bring up a server and attach every phone again from nothing, and the restart floor does
exactly that with adb's own commands, so the ratio counts the same work on both sides. Against
the floor (a server already up) the restart would be charged for a server start the floor never
makes; that ratio, the one the bench printed before, is kept beside it (column "/floor").

Every end is seen the moment it happens: adb's own device tracking (host:track-devices on the
server's port), not polling. The goal is each time at most GOAL times its floor; a missed goal
is a figure, not a failure: the run fails (exit 1) only when phones are not attached within
ATTACH_LIMIT_S, the program ends on its own, or a process runs on other CPUs than its pass
holds it to.

CPU (user + system seconds, from /proc/PID/stat and getrusage, over each timed span):
- the program: TALVERO's own, its reaped children's (adb processes it ran), and the adb
  server's (its whole life for the server that came after a kill);
- the floor: its adb clients' (the bench's reaped children: the connects, and start-server
  after a kill) and the adb server's, the same way.
The bench's own `adb kill-server` counts on neither side.

--cores N holds both sides to the same N CPUs (the last N this process may use, or --cpus
LIST): the floor's server is started under `taskset -c`, its connects from a thread held to
those CPUs (so each connect is one adb process, as in the whole-machine floor, with no taskset
of its own); the program runs under `taskset -c`, and the server it is timed against is
started by the bench under `taskset -c` too, while a server the program starts itself (after
the kill) inherits the program's CPUs. Each of those processes' allowed CPUs is read from
/proc and checked. --two-cores-too runs the whole-machine pass and then a pass held to two CPUs
(N with --cores, or those of --cpus), printed beside each other. The fake phones, the rental service, the virtual
display and the bench itself run on the whole machine in every pass, for both sides alike.

--timeline runs the program once more per count and pass with ADB/adb replaced by a wrapper
that writes when each adb command begins and ends (a bash builtin clock, no extra process; a
server command is exec'd, so it stays the program's own child; those runs are not the figures
above), and prints two timelines. The press's: when the relays opened, when adb listed each
(from the tracker) and how long each relay took from one to the other. The restart's: when the
new server first answered and when adb listed each relay again. Each shows too, when the
program ran any adb process then, when each kind began and ended and how many ran at once.

--farm-view-both presses each count once more in a fresh program that keeps no farm view for its
status bar (TALVERO_BENCH_NO_FARM_VIEW), and prints the figures of both.

The relays listen on this machine's own IPv4 address (the first for its host name); the bench
runs only when that is a loopback address, so that everything it starts talks over loopback.

Usage: farm_bench.py PROGRAM PORT STATE_DIR [--timeline] [--farm-view-both] [--cores N]
[--cpus LIST] [--two-cores-too] [COUNT...]   (counts: 50 200 400)
"""

import argparse
import ipaddress
import os
import re
import resource
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "fixtures"))
from demo_harness import (FIXTURES, RELAY_LINE, Failure, run_end_to_end,  # noqa: E402
                          stop, wait_until)

TOKEN = "farm-token"
PHONES_PER_PROCESS = 50  # fake phones served by one Python process
ATTACH_LIMIT_S = 180  # the longest either side may take to attach a farm
GOAL = 0.5  # press and restart to attached within this many times their floors
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


class Cores:
    """Where a pass runs its adb and its program: the whole machine, or a set of CPUs that the
    floor's adb processes and the program with its adb server are held to alike."""

    def __init__(self, cpus=None):
        self.cpus = frozenset(cpus) if cpus else None
        self.checked = []  # what was found held to the pass's CPUs

    @property
    def name(self):
        return "%d cores" % len(self.cpus) if self.cpus else "whole"

    @property
    def allowed(self):
        return self.cpus or frozenset(os.sched_getaffinity(0))

    def describe(self):
        if not self.cpus:
            return "the whole machine (CPUs %s)" % cpu_list(self.allowed)
        return "%d cores (CPUs %s)" % (len(self.cpus), cpu_list(self.cpus))

    def argv(self, command):
        """`command` run on the pass's CPUs (taskset execs it: the PID is the command's)."""
        if not self.cpus:
            return list(command)
        return ["taskset", "-c", cpu_list(self.cpus)] + list(command)

    def launch(self, commands, **popen_args):
        """Starts every command of `commands` at once, from a thread held to the pass's CPUs
        (each child inherits that thread's CPUs, with no process in between); returns the
        processes and the moment the first one was started."""
        started = {"processes": [], "error": None}

        def run():
            try:
                if self.cpus:
                    os.sched_setaffinity(0, self.cpus)  # this thread only
                started["began"] = time.time()
                for command in commands:
                    started["processes"].append(subprocess.Popen(command, **popen_args))
            except BaseException as error:  # reported by the caller
                started["error"] = error
        launcher = threading.Thread(target=run, daemon=True)
        launcher.start()
        launcher.join(120)
        if launcher.is_alive():
            raise Failure("starting %d processes took over 120 s" % len(commands))
        if started["error"] is not None:
            for process in started["processes"]:
                stop(process)
            raise Failure("a process could not be started: %s" % started["error"])
        return started["processes"], started["began"]

    def check(self, pid, what):
        """Failure unless process `pid` may run on exactly the pass's CPUs."""
        allowed = allowed_cpus(pid)
        if allowed is None:
            raise Failure("%s (PID %d) ended before its CPUs could be read" % (what, pid))
        if allowed != self.allowed:
            raise Failure("%s (PID %d) may run on CPUs %s, not %s" % (
                what, pid, cpu_list(allowed), cpu_list(self.allowed)))
        if what not in self.checked:
            self.checked.append(what)

    def check_launch(self):
        """Failure unless a process started by launch() runs on the pass's CPUs."""
        processes, _ = self.launch([["cat", "/proc/self/status"]], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        try:
            output = processes[0].communicate(timeout=30)[0].decode()
        except subprocess.TimeoutExpired:
            stop(processes[0])
            raise Failure("cat /proc/self/status did not end within 30 s") from None
        listed = re.search(r"^Cpus_allowed_list:\s*(\S+)", output, re.M)
        if not listed or parse_cpu_list(listed.group(1)) != self.allowed:
            raise Failure("a process started for the floor's connects runs on CPUs %s, not %s"
                          % (listed.group(1) if listed else "?", cpu_list(self.allowed)))
        self.checked.append("the floor's connects")


def cpu_list(cpus):
    """CPUs as taskset and /proc write them: "0-3,6"."""
    ranges, cpus = [], sorted(cpus)
    for cpu in cpus:
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in ranges)


def parse_cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return frozenset(cpus)


def allowed_cpus(pid):
    """The CPUs process `pid` may run on (/proc/PID/status), or None when it is gone."""
    try:
        status = Path("/proc/%d/status" % pid).read_text()
    except OSError:
        return None
    return parse_cpu_list(re.search(r"^Cpus_allowed_list:\s*(\S+)", status, re.M).group(1))


class DeviceTracker:
    """adb's device list as the server announces each change (host:track-devices): the moment
    each serial was first listed as "device"."""

    def __init__(self, adb_port):
        self.first_device = {}
        self.states = {}  # serial: state, as last announced
        self._changed = threading.Condition()
        self._socket = socket.create_connection(("127.0.0.1", adb_port), timeout=10)
        try:
            request = b"host:track-devices"
            self._socket.sendall(b"%04x" % len(request) + request)
            if self._receive(4) != b"OKAY":
                raise Failure("adb's server refused host:track-devices")
        except BaseException:
            self._socket.close()
            raise
        self._socket.settimeout(None)
        threading.Thread(target=self._follow, daemon=True).start()

    def _receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self._socket.recv(size - len(data))
            if not chunk:
                raise OSError("adb's server closed the tracking connection")
            data += chunk
        return data

    def _follow(self):
        try:
            while True:
                listing = self._receive(int(self._receive(4), 16)).decode("ascii", "replace")
                now = time.time()
                with self._changed:
                    self.states = dict(line.partition("\t")[::2] for line in listing.splitlines())
                    for line in listing.splitlines():
                        serial, _, state = line.partition("\t")
                        if state == "device":
                            self.first_device.setdefault(serial, now)
                    self._changed.notify_all()
        except (OSError, ValueError):
            with self._changed:
                self._changed.notify_all()

    def wait_for(self, count, seconds, program=None):
        """The moment the count-th serial was listed as "device"; Failure after `seconds`, or
        as soon as `program` (a process) has ended."""
        deadline = time.monotonic() + seconds
        with self._changed:
            while len(self.first_device) < count:
                if program is not None and program.poll() is not None:
                    raise Failure("the program ended (exit status %d) while adb listed %d "
                                  "devices of %d" % (program.returncode, len(self.first_device),
                                                     count))
                left = deadline - time.monotonic()
                if left <= 0:
                    states = {}
                    for state in self.states.values():
                        states[state] = states.get(state, 0) + 1
                    raise Failure("adb listed %d devices, not %d, within %d s; its list now: %s"
                                  % (len(self.first_device), count, seconds,
                                     ", ".join("%d %s" % (n, state)
                                               for state, n in sorted(states.items()))))
                self._changed.wait(min(left, 0.5))
            return sorted(self.first_device.values())[count - 1]

    def close(self):
        self._socket.close()


class Bench:
    def __init__(self, harness, program, port, state):
        self.h = harness
        self.program = program
        self.port = port
        self.state = state
        self.phone_ports = []

    def start(self, most):
        self.h.start_service(self.port, self.state)
        self.h.start_xvfb()
        self.start_phones(most)

    def start_phones(self, count):
        """`count` fake phones, PHONES_PER_PROCESS to a Python process, started together."""
        started = []
        for first in range(0, count, PHONES_PER_PROCESS):
            number = first // PHONES_PER_PROCESS + 1
            port_file = self.h.work / ("phones%d.ports" % number)
            log = self.h.work / ("phones%d.out" % number)
            process = self.h.spawn(
                [sys.executable, str(FIXTURES / "fake_phone.py"), "--port", "0",
                 "--count", str(min(PHONES_PER_PROCESS, count - first)),
                 "--port-file", str(port_file), "--serial-name", "farm%d" % number], log)
            started.append((port_file, process, log))
        for port_file, process, log in started:
            if not wait_until(60, lambda: port_file.exists() or process.poll() is not None):
                raise Failure("fake phones did not start: %s" % log.read_text())
            if process.poll() is not None:
                raise Failure("fake phones ended: %s" % log.read_text())
            self.phone_ports += [int(line) for line in port_file.read_text().split()]

    # adb ------------------------------------------------------------------------------------

    def adb_env(self):
        return dict(os.environ, ANDROID_ADB_SERVER_PORT=str(self.h.adb_port))

    def adb(self, cores, *args, timeout=60):
        """adb against the private server, on the pass's CPUs, at most `timeout` seconds."""
        return subprocess.run(cores.argv(["adb", *args]), env=self.adb_env(), timeout=timeout,
                              capture_output=True, stdin=subprocess.DEVNULL)

    def server_pid(self, cores, what):
        """The PID of the one process listening on the private adb port, checked to run on the
        pass's CPUs."""
        pids = listening_pids(self.h.adb_port)
        if len(pids) != 1:
            raise Failure("%d processes listen on the adb port %d, not one" % (
                len(pids), self.h.adb_port))
        pid = pids.pop()
        cores.check(pid, what)
        return pid

    def fresh_adb_server(self, cores, what):
        """A new adb server on a private port, on the pass's CPUs, running, with a tracker on
        it; and its PID."""
        self.end_adb_server()
        self.h.choose_adb_port()
        self.adb(cores, "start-server", timeout=30)
        pid = self.server_pid(cores, what)
        return DeviceTracker(self.h.adb_port), pid

    def end_adb_server(self):
        """Shuts down the private adb server; one that doesn't end within 10 s is killed, found
        by the port it listens on. (Debian's adb 29, once the program has ended with 400 relays
        attached, may never end: its main thread blocks writing to a socket pair of its own.)"""
        port = self.h.adb_port
        if port is None:
            return
        try:
            self.h.adb("kill-server", timeout=10)
        except subprocess.TimeoutExpired:
            for pid in listening_pids(port):
                os.kill(pid, signal.SIGKILL)
        finally:
            self.h.adb_port = None

    def kill_server(self, cores, pid):
        """`adb kill-server` on the pass's CPUs; returns once the server `pid` has ended."""
        self.adb(cores, "kill-server", timeout=60)
        if not wait_until(30, lambda: not process_alive(pid), interval=0.005):
            raise Failure("the adb server (PID %d) still ran 30 s after adb kill-server" % pid)

    # The floor ------------------------------------------------------------------------------

    def connect_all(self, cores, count, tracker):
        """The floor's connects, all at once, until adb lists every phone as "device": the
        moments of the first connect's start and of the last phone listed."""
        connects, began = cores.launch(
            [["adb", "connect", "127.0.0.1:%d" % port] for port in self.phone_ports[:count]],
            env=self.adb_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            return began, tracker.wait_for(count, ATTACH_LIMIT_S)
        finally:
            for connect in connects:
                stop(connect)

    def floor(self, cores, count):
        """The floor: seconds from starting `count` direct `adb connect`s side by side until
        adb lists every phone as "device", and its CPU (clients, server)."""
        tracker, server = self.fresh_adb_server(cores, "the floor's adb server")
        try:
            clients = children_cpu()
            server_before = cpu_seconds(server)
            began, attached = self.connect_all(cores, count, tracker)
            server_cpu = cpu_seconds(server) - server_before
        finally:
            tracker.close()
        return attached - began, (children_cpu() - clients, server_cpu)

    def restart_floor(self, cores, count):
        """On the floor's server: seconds from `adb kill-server` until one `adb start-server`
        and the floor's connects have every phone listed as "device" again; its CPU (clients,
        server), and the seconds until the new server answered."""
        old = self.server_pid(cores, "the floor's adb server")
        killed = time.time()
        self.kill_server(cores, old)
        clients = children_cpu()
        self.adb(cores, "start-server", timeout=30)
        tracker = DeviceTracker(self.h.adb_port)
        answered = time.time()
        try:
            _, attached = self.connect_all(cores, count, tracker)
            clients = children_cpu() - clients
            # Looked up once every phone is listed, out of the timed span and the clients' CPU.
            server = self.server_pid(cores, "the floor's adb server after the kill")
            server_cpu = cpu_seconds(server)  # its whole life: it began after the kill
        finally:
            tracker.close()
        return attached - killed, (clients, server_cpu), answered - killed

    # The program ----------------------------------------------------------------------------

    def lay_out_run(self, run, count, wrapper_log=None):
        self.h.lay_out_run(self.program, run, tokens=(TOKEN,))
        if wrapper_log:
            adb = run / "ADB" / "adb"
            adb.unlink()
            adb.write_text(TIMELINE_WRAPPER % {"log": shlex.quote(str(wrapper_log)),
                                               "adb": shlex.quote(shutil.which("adb"))})
            adb.chmod(0o755)
        phones = [[number, "F", "Farm", "phone%d" % number, "127.0.0.1:%d" % port,
                   "2030-12-31", "ON"] for number, port in
                  enumerate(self.phone_ports[:count], 1)]
        self.h.write_scenario({"notice": "farm", "tokens": {TOKEN: {"phones": phones,
                                                                     "days_left": 30}}})

    def press_to_attached(self, cores, count, timeline=False, farm_view=True):
        """One press of LOAD TOKEN with `count` phones rented, then an adb restart. Returns a
        dict: press and restart seconds, the program's threads and resident KiB with every
        phone attached, the CPU of each span (the program's own, its reaped children's, the
        adb server's) and the GUI thread's over the press, and (timeline runs only) the
        timelines of the press and of the restart. Without `farm_view`, the program keeps no
        farm view for its status bar."""
        run = self.h.work / ("run-%d-%s%s%s" % (count, cores.name.replace(" ", ""),
                                                "-timeline" if timeline else "",
                                                "" if farm_view else "-no-farm-view"))
        wrapper_log = run / "adb-commands.log" if timeline else None
        self.lay_out_run(run, count, wrapper_log)
        tracker, server = self.fresh_adb_server(cores, "the program's adb server")
        lines = []  # (time, line) of the program's output
        program = self.h.start_program(
            cores.argv(["./TALVERO"]), run, run / "talvero.err", stdout=subprocess.PIPE,
            env=None if farm_view else {"TALVERO_BENCH_NO_FARM_VIEW": "1"})
        self.h.program_log = run / "talvero.out"

        def read_output():
            with open(self.h.program_log, "w", encoding="utf-8") as log:
                for raw in program.stdout:
                    line = raw.decode("utf-8", "replace").rstrip("\n")
                    lines.append((time.time(), line))
                    log.write(line + "\n")
                    log.flush()
        reader = threading.Thread(target=read_output, daemon=True)
        reader.start()
        result = {}
        try:
            self.h.find_window(seconds=90)
            if process_name(program.pid) != "TALVERO":
                raise Failure("PID %d is %s, not TALVERO" % (program.pid,
                                                              process_name(program.pid)))
            cores.check(program.pid, "TALVERO")
            asked_before = self.h.rented_phone_requests()
            before = program_cpu(program.pid, server)
            gui_before = cpu_seconds(program.pid, program.pid)
            for _ in range(5):  # a window just shown may not take the first click yet
                buttons, size = self.h.orange_buttons()
                pressed = time.time()
                self.h.click(*buttons[0], size)
                if wait_until(10, lambda: self.h.rented_phone_requests() > asked_before):
                    break
            else:
                raise Failure("LOAD TOKEN was pressed 5 times without a request for phones")
            attached = tracker.wait_for(count, ATTACH_LIMIT_S, program)
            after = program_cpu(program.pid, server)
            result["press_cpu"] = tuple(a - b for a, b in zip(after, before))
            result["gui_cpu"] = cpu_seconds(program.pid, program.pid) - gui_before
            result["press"] = attached - pressed
            result["threads"], result["rss"] = process_status(program.pid, "Threads", "VmRSS")
            not_loopback = [relay for _, line in lines for relay in relay_of(line)
                            if not ipaddress.ip_address(relay.rpartition(":")[0]).is_loopback]
            if not_loopback:
                raise Failure("the program opened relays off the loopback: %s" % not_loopback[:3])
            listed = dict(tracker.first_device)
            result["restart"], result["restart_cpu"], restart = self.restart_to_attached(
                cores, count, program, server)
            result["restart_seen"] = restart["seen"] - restart["killed"]
            result["restart_first"] = min(restart["listed"].values()) - restart["killed"]
            if timeline:
                result["timelines"] = (
                    press_timeline(pressed, lines, listed, wrapper_log, restart["killed"]),
                    restart_timeline(restart, wrapper_log))
        finally:
            stop(program)
            reader.join(10)
            tracker.close()
        return result

    def restart_to_attached(self, cores, count, program, old_server):
        """Seconds from `adb kill-server` until a new server (the program's keeper starts it)
        lists every relay as "device" again; the CPU of that span (the program's own, its
        reaped children's, the new server's whole life); and for the timeline the moments of
        the kill, of the new server first answering and of each relay listed again."""
        before = program_cpu(program.pid, None)
        killed = time.time()
        self.kill_server(cores, old_server)
        # Once the old server has ended, whatever answers on the port is the new one; it is
        # tracked from its first moment, as the restart floor's server is.
        tracker = wait_until(ATTACH_LIMIT_S, lambda: self.new_tracker(program), interval=0.005)
        if tracker is None:
            raise Failure("no adb server answered within %d s of adb kill-server"
                          % ATTACH_LIMIT_S)
        seen = time.time()
        try:
            attached = tracker.wait_for(count, ATTACH_LIMIT_S, program)
            after = program_cpu(program.pid, None)
            # Looked up once every relay is listed, out of the timed span.
            server = self.server_pid(cores, "the adb server started after the kill")
            server_cpu = cpu_seconds(server)  # its whole life: it began after the kill
        finally:
            tracker.close()
        return (attached - killed, (after[0] - before[0], after[1] - before[1], server_cpu),
                {"killed": killed, "seen": seen, "listed": dict(tracker.first_device)})

    def new_tracker(self, program):
        """A tracker on the private port, or None while nothing answers there; Failure once the
        program has ended."""
        if program.poll() is not None:
            raise Failure("the program ended (exit status %d) after adb kill-server"
                          % program.returncode)
        try:
            return DeviceTracker(self.h.adb_port)
        except OSError:
            return None


# Writes when each adb command begins and ends (EPOCHREALTIME: no process), named by its first
# word after the options; a server (`server`, `nodaemon server`) is exec'd, so that it stays
# the program's own child and ends when the program ends it.
TIMELINE_WRAPPER = """#!/bin/bash
command=
words=("$@")
i=0
while [ "$i" -lt "${#words[@]}" ]; do
  case "${words[$i]}" in
    -P | -s | -H | -L | -t) i=$((i + 2)) ;;
    -*) i=$((i + 1)) ;;
    *) command="${words[$i]}"; break ;;
  esac
done
[ "$command" = nodaemon ] && command="nodaemon server"
printf '%%s begin %%s\\n' "$EPOCHREALTIME" "$command" >>%(log)s
case "$command" in
  server | "nodaemon server") exec %(adb)s "$@" ;;
esac
%(adb)s "$@"
status=$?
printf '%%s end %%s\\n' "$EPOCHREALTIME" "$command" >>%(log)s
exit $status
"""


def listening_pids(port):
    """The processes listening on 127.0.0.1:`port` (ss's report)."""
    listing = subprocess.run(["ss", "-Hltnp", "sport = :%d" % port], capture_output=True,
                             text=True, timeout=30, stdin=subprocess.DEVNULL).stdout
    return {int(pid) for pid in re.findall(r"pid=(\d+)", listing)}


def stat_fields(path):
    """The fields of a /proc stat file after the command name (state first)."""
    return Path(path).read_text().rsplit(")", 1)[1].split()


def process_alive(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        return stat_fields("/proc/%d/stat" % pid)[0] != "Z"
    except OSError:
        return False


def process_name(pid):
    return Path("/proc/%d/comm" % pid).read_text().strip()


def cpu_seconds(pid, thread=None, children=False):
    """User and system CPU seconds of a process, or of one of its threads; with `children`,
    those of its children that it has reaped."""
    path = "/proc/%d/task/%d/stat" % (pid, thread) if thread else "/proc/%d/stat" % pid
    fields = stat_fields(path)
    first = 13 if children else 11
    return (int(fields[first]) + int(fields[first + 1])) / CLOCK_TICK


def program_cpu(pid, server):
    """CPU seconds so far of the program itself, of its reaped children and of the adb
    server `server` (0 for None)."""
    return (cpu_seconds(pid), cpu_seconds(pid, children=True),
            cpu_seconds(server) if server else 0.0)


def children_cpu():
    """User and system CPU seconds of this process's reaped children so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_status(pid, *fields):
    """The numbers of /proc/PID/status's `fields` (KiB for sizes)."""
    values = {}
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in fields:
            values[name] = int(rest.split()[0])
    return tuple(values[field] for field in fields)


def relay_of(line):
    """The relay address of the program's relay line, as a list of none or one."""
    match = RELAY_LINE.match(line)
    return [match.group(1)] if match else []


def own_address():
    """The first IPv4 address for this machine's host name, where the program opens relays."""
    try:
        return socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET,
                                  socket.SOCK_STREAM)[0][4][0]
    except OSError as error:
        raise Failure("this machine's host name has no IPv4 address: %s" % error) from None


# The timeline ------------------------------------------------------------------------------

RELAY_OPENED = "relay opened (the program's line)"
CONNECT_ANSWERED = "connect answered (the program's line)"
LISTED = "listed as device (adb's tracking)"
OPEN_TO_LISTED = "its relay opened to listed (each) [s]"
SERVER_SEEN = "new adb server answering (the tracker)"
LISTED_AGAIN = "listed as device again (adb's tracking)"


def adb_commands(wrapper_log, since, until=None):
    """The moments, in seconds after `since`, when each adb command the program ran began and
    ended, by command, for those that began from `since` until `until`."""
    commands = {}  # command: {"begin": [...], "end": [...]}
    begun = {}  # command: begins counted, so an end goes with a begin in the span
    if not wrapper_log.exists():
        return commands
    for line in wrapper_log.read_text().splitlines():
        moment, edge, command = line.split(" ", 2)
        moment, command = float(moment), command or "(none)"
        if edge == "begin":
            if moment < since or (until is not None and moment >= until):
                continue
            begun[command] = begun.get(command, 0) + 1
        elif len(commands.get(command, {}).get("end", [])) >= begun.get(command, 0):
            continue  # the end of a command begun before the span
        commands.setdefault(command, {"begin": [], "end": []})[edge].append(moment - since)
    return commands


def press_timeline(pressed, lines, listed, wrapper_log, killed):
    """The press's events, in seconds after the click (OPEN_TO_LISTED: spans), and the adb
    commands the program ran from the click until the kill."""
    opened = {}
    events = {RELAY_OPENED: [], CONNECT_ANSWERED: []}
    for moment, line in lines:
        if moment >= killed:
            break
        for relay in relay_of(line):
            opened.setdefault(relay, moment)
            events[RELAY_OPENED].append(moment - pressed)
        if line.startswith("connected to "):
            events[CONNECT_ANSWERED].append(moment - pressed)
    events[LISTED] = [moment - pressed for moment in listed.values()]
    events[OPEN_TO_LISTED] = [listed[relay] - moment for relay, moment in opened.items()
                              if relay in listed]
    order = [RELAY_OPENED, "adb", CONNECT_ANSWERED, LISTED, OPEN_TO_LISTED]
    return ("one press", "after the click", order, events,
            adb_commands(wrapper_log, pressed, killed))


def restart_timeline(restart, wrapper_log):
    """The restart's events, in seconds after adb kill-server, and the adb commands the program
    ran from then on."""
    killed = restart["killed"]
    events = {SERVER_SEEN: [restart["seen"] - killed],
              LISTED_AGAIN: [moment - killed for moment in restart["listed"].values()]}
    return ("the adb restart", "after adb kill-server", ["adb", SERVER_SEEN, LISTED_AGAIN],
            events, adb_commands(wrapper_log, killed))


def most_at_once(begins, ends):
    """The most commands under way at one moment."""
    edges = sorted([(t, 1) for t in begins] + [(t, -1) for t in ends])
    most = running = 0
    for _, step in edges:
        running += step
        most = max(most, running)
    return most


def print_timeline(count, cores, timeline):
    what, since, order, events, commands = timeline
    print("\nTimeline of %s with %d phones, %s (seconds %s):" % (what, count, cores.describe(),
                                                                 since))
    print("  %-42s %6s %8s %8s %8s" % ("event", "count", "first", "median", "last"))

    def row(name, moments):
        moments = sorted(moments)
        if not moments:
            print("  %-42s %6d" % (name, 0))
        else:
            print("  %-42s %6d %8.3f %8.3f %8.3f" % (name, len(moments), moments[0],
                                                     statistics.median(moments), moments[-1]))
    by_start = sorted(commands.items(), key=lambda item: min(item[1]["begin"], default=0))
    for name in order:
        if name == "adb":
            for command, edges in by_start:
                for edge in ("begin", "end"):
                    if edges[edge]:
                        row("adb %s %s" % (command, edge), edges[edge])
        elif events[name] or name != CONNECT_ANSWERED:
            row(name, events[name])
    if not commands:
        print("  adb processes the program ran: none")
    for command, edges in by_start:
        if edges["end"]:
            spans = list(zip(sorted(edges["begin"]), sorted(edges["end"])))
            print("  adb %s: %d, %.3f s in all, at most %d at once" % (
                command, len(edges["begin"]), sum(end - begin for begin, end in spans),
                most_at_once(edges["begin"], edges["end"])))
        else:
            print("  adb %s: %d, still running at the end (a server)" % (
                command, len(edges["begin"])))


# The figures -------------------------------------------------------------------------------

def measure(bench, cores, count):
    """One count in one pass: the floors, the press and the restart."""
    load = os.getloadavg()[0]
    floor, floor_cpu = bench.floor(cores, count)
    restart_floor, restart_floor_cpu, server_back = bench.restart_floor(cores, count)
    program = bench.press_to_attached(cores, count)
    figures = dict(program, count=count, cores=cores, load=load, floor=floor,
                   floor_cpu=floor_cpu, restart_floor=restart_floor,
                   restart_floor_cpu=restart_floor_cpu)
    print("farm: %d phones, %s: press to attached %.2f s (floor %.2f s); adb restart to "
          "attached %.2f s (its new server answering after %.2f s, the first relay listed after "
          "%.2f s; restart floor %.2f s, its server answering after %.2f s); CPU of the press "
          "%.2f s (TALVERO %.2f, its adb children %.2f, adb server %.2f), of the floor %.2f s "
          "(adb clients %.2f, server %.2f); load %.2f" % (
              count, cores.describe(), figures["press"], floor, figures["restart"],
              figures["restart_seen"], figures["restart_first"], restart_floor, server_back,
              sum(figures["press_cpu"]), *figures["press_cpu"], sum(floor_cpu), *floor_cpu,
              load), flush=True)
    return figures


def ratio(value, base):
    return value / base if base > 0 else float("nan")


def verdict(value):
    return "yes" if value <= GOAL else "no"


def print_figures(results):
    print("\nFarm: LOAD TOKEN to every relay attached, and adb kill-server to every relay "
          "attached again, each against its floor from the same run (goal: each time at most "
          "%.1f times its floor)" % GOAL)
    header = ("phones", "CPUs", "press s", "floor s", "ratio", "GOAL", "restart s", "rfloor s",
              "ratio", "GOAL", "/floor", "pCPU s", "fCPU s", "ratio", "rpCPU s", "rfCPU s",
              "ratio", "load")
    line = "  %6s %8s | %7s %7s %5s %4s | %9s %8s %5s %4s %6s | %6s %6s %5s | %7s %7s %5s | %5s"
    print(line % header)
    for r in sorted(results, key=lambda r: (r["count"], r["cores"].cpus is not None)):
        press_cpu, floor_cpu = sum(r["press_cpu"]), sum(r["floor_cpu"])
        restart_cpu, restart_floor_cpu = sum(r["restart_cpu"]), sum(r["restart_floor_cpu"])
        press_ratio = ratio(r["press"], r["floor"])
        restart_ratio = ratio(r["restart"], r["restart_floor"])
        print(("  %6d %8s | %7.2f %7.2f %5.2f %4s | %9.2f %8.2f %5.2f %4s %6.2f | %6.2f %6.2f "
               "%5.2f | %7.2f %7.2f %5.2f | %5.2f") % (
                   r["count"], r["cores"].name, r["press"], r["floor"], press_ratio,
                   verdict(press_ratio), r["restart"], r["restart_floor"], restart_ratio,
                   verdict(restart_ratio), ratio(r["restart"], r["floor"]), press_cpu,
                   floor_cpu, ratio(press_cpu, floor_cpu), restart_cpu, restart_floor_cpu,
                   ratio(restart_cpu, restart_floor_cpu), r["load"]))
    print("  press s: click to every relay listed as device; floor s: the first of the direct "
          "adb connects to every phone listed; restart s: adb kill-server to every relay listed "
          "again; rfloor s: adb kill-server, start-server and the direct connects to every "
          "phone listed again; ratio: the time over its floor, GOAL: whether that is at most "
          "%.1f; /floor: restart s over floor s. pCPU, rpCPU: the program's CPU over the press "
          "and the restart (TALVERO, the adb processes it ran, the adb server); fCPU, rfCPU: "
          "the floor's and the restart floor's (the adb clients, the adb server); load: the "
          "one-minute load average when the count began." % GOAL)
    print("\n  %6s %8s %9s %8s %8s %6s | %-20s | %-13s | %-20s | %-13s" % (
        "", "", "", "", "", "", "press CPU s", "floor CPU s", "restart CPU s",
        "rfloor CPU s"))
    print("  %6s %8s %9s %8s %8s %6s | %6s %6s %6s | %6s %6s | %6s %6s %6s | %6s %6s" % (
        "phones", "CPUs", "phones/s", "threads", "RSS MiB", "GUI s", "prog", "child", "server",
        "client", "server", "prog", "child", "server", "client", "server"))
    for r in sorted(results, key=lambda r: (r["count"], r["cores"].cpus is not None)):
        print(("  %6d %8s %9.1f %8d %8.1f %6.2f | %6.2f %6.2f %6.2f | %6.2f %6.2f | %6.2f %6.2f "
               "%6.2f | %6.2f %6.2f") % (
                   r["count"], r["cores"].name, r["count"] / r["press"], r["threads"],
                   r["rss"] / 1024, r["gui_cpu"], *r["press_cpu"], *r["floor_cpu"],
                   *r["restart_cpu"], *r["restart_floor_cpu"]))
    print("  phones/s: phones attached a second by the press; threads and RSS: the program's "
          "with every phone attached; GUI s: its GUI thread's CPU over the press. CPU seconds "
          "of each span: prog, TALVERO itself; child, the adb processes it ran and reaped; "
          "server, the adb server (over the restarts, the new server's whole life); client, "
          "the floor's adb processes (after a kill, start-server too).")
    for cores in {id(r["cores"]): r["cores"] for r in results}.values():
        print("  %s: %s %s" % (cores.describe(), "held to them:" if cores.cpus else
                               "allowed all of them:", ", ".join(cores.checked)))
    print("  load average: %s (this machine has %d CPUs)" % (
        " ".join("%.2f" % v for v in os.getloadavg()), os.cpu_count()))


def passes(options):
    """The passes asked for, whole machine first."""
    allowed = sorted(os.sched_getaffinity(0))
    held = options.cores
    if held is not None and held < 1:
        raise SystemExit("farm_bench: --cores %d: at least one CPU" % held)
    if options.cpus:
        try:
            cpus = parse_cpu_list(options.cpus)
        except ValueError:
            raise SystemExit("farm_bench: --cpus %s: not a list of CPUs such as 2,3 or 2-3"
                             % options.cpus) from None
        if held and len(cpus) != held:
            raise SystemExit("farm_bench: --cpus %s names %d CPUs, not %d" % (
                options.cpus, len(cpus), held))
        held = len(cpus)
    else:
        held = held or (2 if options.two_cores_too else None)
        cpus = frozenset(allowed[-held:]) if held else None
    if options.cpus and not cpus <= set(allowed):
        raise SystemExit("farm_bench: --cpus %s: not among the CPUs %s that this may use" % (
            options.cpus, cpu_list(allowed)))
    if held and held > len(allowed):
        raise SystemExit("farm_bench: --cores %d: this may use %d CPUs (%s)" % (
            held, len(allowed), cpu_list(allowed)))
    chosen = []
    if not held or options.two_cores_too:
        chosen.append(Cores())
    if held:
        chosen.append(Cores(cpus))
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("port", type=int)
    parser.add_argument("state")
    parser.add_argument("--timeline", action="store_true")
    parser.add_argument("--farm-view-both", action="store_true",
                        help="press each count again without the status bar's farm view")
    parser.add_argument("--cores", type=int, metavar="N",
                        help="hold the program and the floor to the same N CPUs")
    parser.add_argument("--cpus", metavar="LIST",
                        help="the CPUs to hold them to (taskset's list), instead of the last N")
    parser.add_argument("--two-cores-too", action="store_true",
                        help="the whole machine, then held to two CPUs (N with --cores, or "
                        "those of --cpus)")
    parser.add_argument("counts", nargs="*", type=int, default=[50, 200, 400])
    options = parser.parse_intermixed_args()
    chosen = passes(options)

    results = []

    def body(h):
        address = own_address()
        if not ipaddress.ip_address(address).is_loopback:
            raise Failure("this machine's host name %s resolves to %s, where the program would "
                          "open its relays; the bench talks only over loopback: map the name "
                          "to 127.0.1.1 in /etc/hosts first" % (socket.gethostname(), address))
        bench = Bench(h, options.program, options.port, options.state)
        try:
            for cores in chosen:
                cores.check_launch()
            bench.start(max(options.counts))
            for count in options.counts:
                for cores in chosen:
                    figures = measure(bench, cores, count)
                    results.append(figures)
                    if options.farm_view_both:
                        bare = bench.press_to_attached(cores, count, farm_view=False)
                        print("farm: %d phones, %s, without the farm view: press to attached "
                              "%.2f s, adb restart to attached %.2f s, CPU %.2f s, GUI %.2f s; "
                              "with it / without: press %.2f, restart %.2f, CPU %.2f, GUI %.2f"
                              % (count, cores.describe(), bare["press"], bare["restart"],
                                 sum(bare["press_cpu"]), bare["gui_cpu"],
                                 ratio(figures["press"], bare["press"]),
                                 ratio(figures["restart"], bare["restart"]),
                                 ratio(sum(figures["press_cpu"]), sum(bare["press_cpu"])),
                                 ratio(figures["gui_cpu"], bare["gui_cpu"])), flush=True)
                    if options.timeline:
                        for timeline in bench.press_to_attached(cores, count,
                                                                timeline=True)["timelines"]:
                            print_timeline(count, cores, timeline)
        finally:
            bench.end_adb_server()

    code = run_end_to_end(options.port, ["service.out", "phones*.out", "run-*/talvero.*"], body,
                          Path(options.state).parent, prefix="farm")
    if results:
        print_figures(results)
    return code


if __name__ == "__main__":
    sys.exit(main())
