#!/usr/bin/env python3
"""Farm benchmark (not a test): how long one press of LOAD TOKEN takes to attach a farm of fake
phones to adb, beside the same run's floor, `adb connect` run side by side straight to the same
phones (no relay, one adb process per phone, as the program's command lines allow).

For each phone count: a fresh adb server on a private port and the floor's connects, timed from
the first connect started until adb lists every phone as "device"; then another fresh server,
the real program (built for the rental service on 127.0.0.1:PORT) on a virtual display, one token
renting that many phones, LOAD TOKEN pressed, timed from the click until adb lists every relay as
"device"; then `adb kill-server`, timed until the program's keeper has started a server and adb
lists every relay as "device" again. Both ends are seen the moment they happen: adb's own device tracking
(host:track-devices on the server's port), not polling. With 400 attached it also reads the
program's threads and resident memory.

--timeline runs the program once more per count with ADB/adb replaced by a wrapper that writes
when each adb command begins and ends (a bash builtin clock, no extra process; the wrapper costs
a few milliseconds per command, so those runs are not the figures above), and prints when the
relays opened, each start-server and connect ran, and adb listed each relay.

--farm-view-both presses each count once more in a fresh program that keeps no farm view for its
status bar (TALVERO_BENCH_NO_FARM_VIEW), and prints the figures of both.

Usage: farm_bench.py PROGRAM PORT STATE_DIR [--timeline] [--farm-view-both] [COUNT...]
(counts: 50 200 400)
"""

import argparse
import os
import re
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
GOAL = 1.2  # press-to-attached and restart-to-attached within this many times the floor


class DeviceTracker:
    """adb's device list as the server announces each change (host:track-devices): the moment
    each serial was first listed as "device"."""

    def __init__(self, adb_port):
        self.first_device = {}
        self.states = {}  # serial: state, as last announced
        self._changed = threading.Condition()
        self._socket = socket.create_connection(("127.0.0.1", adb_port), timeout=10)
        request = b"host:track-devices"
        self._socket.sendall(b"%04x" % len(request) + request)
        if self._receive(4) != b"OKAY":
            raise Failure("adb's server refused host:track-devices")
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

    def wait_for(self, count, seconds):
        """The moment the count-th serial was listed as "device"; Failure after `seconds`."""
        with self._changed:
            if not self._changed.wait_for(lambda: len(self.first_device) >= count, seconds):
                states = {}
                for state in self.states.values():
                    states[state] = states.get(state, 0) + 1
                raise Failure("adb listed %d devices, not %d, within %d s; its list now: %s" % (
                    len(self.first_device), count, seconds,
                    ", ".join("%d %s" % (n, state) for state, n in sorted(states.items()))))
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

    def fresh_adb_server(self):
        """A new adb server on a private port, running, with a tracker on it."""
        self.end_adb_server()
        self.h.choose_adb_port()
        self.h.adb("start-server", timeout=30)
        return DeviceTracker(self.h.adb_port)

    def end_adb_server(self):
        """Shuts down the private adb server; one that doesn't end within a minute (seen on a
        loaded machine with 400 devices) is killed, found by the port it listens on."""
        port = self.h.adb_port
        if port is None:
            return
        try:
            self.h.adb("kill-server", timeout=60)
        except subprocess.TimeoutExpired:
            for pid in listening_pids(port):
                os.kill(pid, signal.SIGKILL)
        finally:
            self.h.adb_port = None

    def floor(self, count):
        """Seconds from starting `count` direct `adb connect`s side by side until adb lists
        every phone as "device"."""
        tracker = self.fresh_adb_server()
        env = dict(os.environ, ANDROID_ADB_SERVER_PORT=str(self.h.adb_port))
        connects = []
        began = time.time()
        try:
            for port in self.phone_ports[:count]:
                connects.append(subprocess.Popen(
                    ["adb", "connect", "127.0.0.1:%d" % port], env=env,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL))
            attached = tracker.wait_for(count, ATTACH_LIMIT_S)
        finally:
            for connect in connects:
                stop(connect)
            tracker.close()
        return attached - began

    def lay_out_run(self, run, count, wrapper_log=None):
        self.h.lay_out_run(self.program, run, tokens=(TOKEN,))
        if wrapper_log:
            adb = run / "ADB" / "adb"
            adb.unlink()
            adb.write_text(
                "#!/bin/bash\n"
                "# Writes when each adb command begins and ends (EPOCHREALTIME: no process).\n"
                "printf '%%s begin %%s\\n' \"$EPOCHREALTIME\" \"$1\" >>%s\n"
                "%s \"$@\"\n"
                "status=$?\n"
                "printf '%%s end %%s\\n' \"$EPOCHREALTIME\" \"$1\" >>%s\n"
                "exit $status\n" % (shlex.quote(str(wrapper_log)), shlex.quote(shutil.which("adb")),
                                    shlex.quote(str(wrapper_log))))
            adb.chmod(0o755)
        phones = [[number, "F", "Farm", "phone%d" % number, "127.0.0.1:%d" % port,
                   "2030-12-31", "ON"] for number, port in
                  enumerate(self.phone_ports[:count], 1)]
        self.h.write_scenario({"notice": "farm", "tokens": {TOKEN: {"phones": phones,
                                                                     "days_left": 30}}})

    def press_to_attached(self, count, timeline=False, farm_view=True):
        """One press of LOAD TOKEN with `count` phones rented: seconds from the click until adb
        lists every relay as "device", the program's threads and resident KiB then, its CPU
        seconds from the click until then (all threads, and the GUI thread's), and the
        timeline's events (timeline runs only). Without `farm_view`, the program keeps no farm
        view for its status bar."""
        run = self.h.work / ("run-%d%s%s" % (count, "-timeline" if timeline else "",
                                             "" if farm_view else "-no-farm-view"))
        wrapper_log = run / "adb-commands.log" if timeline else None
        self.lay_out_run(run, count, wrapper_log)
        tracker = self.fresh_adb_server()
        lines = []  # (time, line) of the program's output
        program = self.h.start_program(
            ["./TALVERO"], run, run / "talvero.err", stdout=subprocess.PIPE,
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
        try:
            self.h.find_window(seconds=90)
            asked_before = self.h.rented_phone_requests()
            cpu_before = cpu_seconds(program.pid), cpu_seconds(program.pid, program.pid)
            for _ in range(5):  # a window just shown may not take the first click yet
                buttons, size = self.h.orange_buttons()
                pressed = time.time()
                self.h.click(*buttons[0], size)
                if wait_until(10, lambda: self.h.rented_phone_requests() > asked_before):
                    break
            else:
                raise Failure("LOAD TOKEN was pressed 5 times without a request for phones")
            attached = tracker.wait_for(count, ATTACH_LIMIT_S)
            threads, rss = process_status(program.pid, "Threads", "VmRSS")
            cpu = (cpu_seconds(program.pid) - cpu_before[0],
                   cpu_seconds(program.pid, program.pid) - cpu_before[1])
            events = timeline_events(pressed, lines, tracker, wrapper_log) if timeline else None
            restored = None if timeline else self.restart_to_attached(count)
        finally:
            stop(program)
            reader.join(10)
            tracker.close()
        return attached - pressed, restored, threads, rss, cpu, events

    def restart_to_attached(self, count):
        """Seconds from `adb kill-server` until the program's keeper has started a server and
        adb lists every relay as "device" again."""
        port = self.h.adb_port
        old_server = listening_pids(port)
        killed = time.time()
        self.h.adb("kill-server", timeout=60)
        # The program may start the next server before a look here finds the port closed: the
        # new one is told by its process.
        if not wait_until(ATTACH_LIMIT_S, lambda: listening_pids(port) - old_server,
                          interval=0.02):
            raise Failure("the program started no adb server after adb kill-server")
        tracker = DeviceTracker(self.h.adb_port)
        try:
            return tracker.wait_for(count, ATTACH_LIMIT_S) - killed
        finally:
            tracker.close()


def listening_pids(port):
    """The processes listening on 127.0.0.1:`port` (ss's report)."""
    listing = subprocess.run(["ss", "-Hltnp", "sport = :%d" % port], capture_output=True,
                             text=True, timeout=30, stdin=subprocess.DEVNULL).stdout
    return {int(pid) for pid in re.findall(r"pid=(\d+)", listing)}


def cpu_seconds(pid, thread=None):
    """User and system CPU seconds of a process, or of one of its threads."""
    path = "/proc/%d/task/%d/stat" % (pid, thread) if thread else "/proc/%d/stat" % pid
    fields = Path(path).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def process_status(pid, *fields):
    """The numbers of /proc/PID/status's `fields` (KiB for sizes)."""
    values = {}
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in fields:
            values[name] = int(rest.split()[0])
    return tuple(values[field] for field in fields)


def timeline_events(pressed, lines, tracker, wrapper_log):
    """Each kind of event's moments, in seconds after the press."""
    events = {"relay opened (the program's line)": [], "connect answered (the program's line)": []}
    for moment, line in lines:
        if RELAY_LINE.match(line):
            events["relay opened (the program's line)"].append(moment - pressed)
        elif line.startswith("connected to "):
            events["connect answered (the program's line)"].append(moment - pressed)
    for kind in ("start-server", "connect"):
        for edge in ("begin", "end"):
            events["adb %s %s" % (kind, edge)] = []
    for line in wrapper_log.read_text().splitlines():
        moment, edge, command = line.split(" ", 2)
        key = "adb %s %s" % (command, edge)
        if key in events:
            events[key].append(float(moment) - pressed)
    events["listed as device (adb's tracking)"] = [
        moment - pressed for moment in tracker.first_device.values()]
    return events


def most_at_once(begins, ends):
    """The most commands under way at one moment."""
    edges = sorted([(t, 1) for t in begins] + [(t, -1) for t in ends])
    most = running = 0
    for _, step in edges:
        running += step
        most = max(most, running)
    return most


def print_timeline(count, events):
    order = ["relay opened (the program's line)", "adb start-server begin",
             "adb start-server end", "adb connect begin", "adb connect end",
             "connect answered (the program's line)", "listed as device (adb's tracking)"]
    print("\nTimeline of one press with %d phones (seconds after the click):" % count)
    print("  %-40s %6s %8s %8s %8s" % ("event", "count", "first", "median", "last"))
    for name in order:
        moments = sorted(events[name])
        if not moments:
            print("  %-40s %6d" % (name, 0))
            continue
        print("  %-40s %6d %8.3f %8.3f %8.3f" % (name, len(moments), moments[0],
                                                 statistics.median(moments), moments[-1]))
    starts = list(zip(sorted(events["adb start-server begin"]),
                      sorted(events["adb start-server end"])))
    print("  start-server: %.3f s in all, at most %d at once" % (
        sum(end - begin for begin, end in starts),
        most_at_once(events["adb start-server begin"], events["adb start-server end"])))
    print("  connect: at most %d at once" % most_at_once(events["adb connect begin"],
                                                        events["adb connect end"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("port", type=int)
    parser.add_argument("state")
    parser.add_argument("--timeline", action="store_true")
    parser.add_argument("--farm-view-both", action="store_true",
                        help="press each count again without the status bar's farm view")
    parser.add_argument("counts", nargs="*", type=int, default=[50, 200, 400])
    options = parser.parse_intermixed_args()

    results = []

    def body(h):
        bench = Bench(h, options.program, options.port, options.state)
        try:
            bench.start(max(options.counts))
            for count in options.counts:
                floor = bench.floor(count)
                took, restored, threads, rss, cpu, _ = bench.press_to_attached(count)
                results.append((count, took, restored, floor, threads, rss, cpu))
                print("farm: %d phones: press to attached %.2f s, adb restart to attached "
                      "%.2f s, floor %.2f s" % (count, took, restored, floor), flush=True)
                if options.farm_view_both:
                    bare, bare_restored, _, _, (bare_cpu, bare_gui), _ = bench.press_to_attached(
                        count, farm_view=False)
                    print("farm: %d phones without the farm view: press to attached %.2f s, adb "
                          "restart to attached %.2f s, CPU %.2f s, GUI %.2f s; with it / without: "
                          "press %.2f, restart %.2f, CPU %.2f, GUI %.2f" % (
                              count, bare, bare_restored, bare_cpu, bare_gui, took / bare,
                              restored / bare_restored, cpu[0] / bare_cpu,
                              cpu[1] / bare_gui if bare_gui else float("nan")), flush=True)
                if options.timeline:
                    print_timeline(count, bench.press_to_attached(count, timeline=True)[-1])
        finally:
            bench.end_adb_server()

    code = run_end_to_end(options.port, ["service.out", "phones*.out", "run-*/talvero.*"], body,
                          Path(options.state).parent, prefix="farm")
    if results:
        print("\nFarm: LOAD TOKEN to every relay attached, and adb kill-server to every relay "
              "attached again, against adb connect straight to the phones (this run; aim: "
              "ratios <= %.1f)" % GOAL)
        print("  %6s %9s %9s %9s %6s %8s %9s %8s %8s %8s %8s" % (
            "phones", "press s", "restart s", "floor s", "ratio", "restart", "phones/s",
            "threads", "RSS MiB", "CPU s", "GUI s"))
        for count, took, restored, floor, threads, rss, (cpu, gui) in results:
            print("  %6d %9.2f %9.2f %9.2f %6.2f %8.2f %9.1f %8d %8.1f %8.2f %8.2f" % (
                count, took, restored, floor, took / floor, restored / floor, count / took,
                threads, rss / 1024, cpu, gui))
        print("  (ratio: press s / floor s; restart: restart s / floor s; threads and RSS: the "
              "program with every phone attached; CPU s: the program's from the click until "
              "then, GUI s: its GUI thread's)")
        print("  load average: %s" % " ".join("%.2f" % v for v in os.getloadavg()))
    return code


if __name__ == "__main__":
    sys.exit(main())
