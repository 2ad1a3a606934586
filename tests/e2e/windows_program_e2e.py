#!/usr/bin/env python3
"""End-to-end test of the Windows program, TALVERO.exe, under Wine on a virtual display, with real
parts everywhere: the local HTTPS rental service (https://localhost:PORT, its throw-away CA named
by the build), fake phones, a fake ADB\\adb.exe that records its calls, and Debian's real adb
server already running on the run's private port, as another tool of the user's would have left
it. TALVERO.exe attaches the relays it opened to that server over adb's protocol (Debian's adb
then lists them and reaches the phones through them), and again after an outside
`adb disconnect`, and runs no connect, disconnect or devices process at all: the recording
ADB\\adb.exe sees no such call. The program runs from a folder with Vietnamese letters and
blanks, started without a console as Explorer starts it, and its talvero.log holds the run's first
line and the relay and connect lines in UTF-8. Then ĐÓNG TOOL ends it; at 150 % display scaling
(144 dpi) the window is 1.5 times as large and still shows the three rows; a run whose CA file
holds another authority's certificate opens nothing and stays up. With nothing on the adb port,
so that the program starts a server itself: a run without ADB\\adb.exe writes one line naming
its full path and Windows' reason, and a run whose ADB\\adb.exe lacks a DLL it imports writes
one line naming adb's DLLs.

Run by scripts/test-windows, inside its Wine prefix (WINEPREFIX). Each program start keeps its
own Wine error output.
Usage: windows_program_e2e.py FAKE_ADB_EXE  (the core build's test programs folder, beside it,
also gives needs_absent_library.exe)
"""

import os
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
import demo_harness  # noqa: E402
from demo_harness import (DEMO_TOKENS, REPO, RUN_LINE, Failure, log_file_lines,  # noqa: E402
                          run_end_to_end, tail, three_rows_shown, wait_for_run_log, wait_until)

PORT = int(os.environ.get("TALVERO_WINDOWS_E2E_SERVICE_PORT", "18445"))
BUILD = Path(str(Path(os.environ.get("BUILD_DIR") or REPO / "build").resolve()) + "-windows-e2e")
STATE = BUILD / "service-state"
# Wine's word for a program that died ("Unhandled page fault ...", "Unhandled exception ...").
CRASH_MARKER = "Unhandled"


def passed(text):
    demo_harness.passed(text, "windows e2e")


def windows_path(path):
    """The Windows path of a Unix path (Wine's Z: drive)."""
    return "Z:" + str(path).replace("/", "\\")


def build_program():
    """TALVERO.exe built for the test's service and CA; the release zip's path."""
    result = subprocess.run(
        ["bash", str(REPO / "scripts" / "build-windows"),
         "-DRENTAL_SERVICE_URL=https://localhost:%d" % PORT,
         "-DRENTAL_SERVICE_CA:STRING=%s" % windows_path(STATE / "ca.pem")],
        env=dict(os.environ, BUILD_DIR=str(BUILD / "program")), stdout=subprocess.PIPE,
        stdin=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        raise Failure("scripts/build-windows failed")
    return Path(result.stdout.splitlines()[-1])


def prefix_processes_named():
    """(image name in lower case, PID) of each process of this Wine prefix: a process of
    another prefix on the same machine is not ours to wait for."""
    prefix = ("WINEPREFIX=%s" % os.environ["WINEPREFIX"]).encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if prefix in (entry / "environ").read_bytes().split(b"\0"):
                found.append(((entry / "comm").read_text().strip().lower(), int(entry.name)))
        except OSError:
            continue  # ended meanwhile, or not ours to read
    return found


def prefix_processes(*names):
    """PIDs of this Wine prefix's processes of the given image names (lower case)."""
    return [pid for name, pid in prefix_processes_named() if name in names]


def prefix_process_names():
    """The image names of this Wine prefix's processes."""
    return [name for name, _ in prefix_processes_named()]


# What TALVERO.exe asks of adb's server and never runs adb.exe for.
REQUESTS_NOT_RUN = ("connect", "disconnect", "devices")


def fake_adb_calls(path):
    """The argument lists of the fake adb.exe's runs so far."""
    try:
        fields = Path(path).read_bytes().split(b"\0")
    except FileNotFoundError:
        return []
    records, i = [], 0
    while i < len(fields) - 1:
        count = int(fields[i])
        records.append([f.decode() for f in fields[i + 1:i + 1 + count]])
        i += 1 + count
    return records


class WindowsRun:
    """TALVERO.exe's starts, each with its own output and Wine error files."""

    def __init__(self, h, run, calls):
        self.h, self.run, self.calls = h, run, calls

    def start(self, name, from_explorer=False, dll_overrides=()):
        """TALVERO.exe from its folder; standard output in talvero-NAME.log, Wine's errors in
        wine-NAME.err. From Explorer: started as Explorer starts it (ShellExecute, by Wine's
        start.exe, which waits for it), without a console or standard output; its lines are then
        read from its own talvero.log. `dll_overrides`: the DLLs Wine takes from the folder it
        finds them in before its own, as Windows' loader does."""
        env = {"FAKE_ADB_ARGV_FILE": windows_path(self.calls)}
        if dll_overrides:
            env["WINEDLLOVERRIDES"] = "%s;%s=n,b" % (os.environ.get("WINEDLLOVERRIDES", ""),
                                                     ",".join(dll_overrides))
        command = ["wine", "start", "/wait", "TALVERO.exe"] if from_explorer else \
            ["wine", "TALVERO.exe"]
        with open(self.h.work / ("wine-%s.err" % name), "wb") as errors:
            program = self.h.start_program(
                command, self.run, self.h.work / ("talvero-%s.log" % name),
                stderr=errors, env=env)
        if from_explorer:
            self.h.program_log = self.run / "talvero.log"
        # A generous limit: once in ten runs on a two-core machine at a load of 14, the window
        # of a program that had already written its first line took longer than 30 s to show.
        try:
            self.h.find_window(seconds=90,
                               screen_on_failure=BUILD / ("no-window-%s.png" % name))
        except Failure as failure:
            raise Failure("%s\nthis prefix's Wine processes: %s" % (
                failure, " ".join(sorted(prefix_process_names())))) from None
        return program

    def support_link_presses(self):
        """How often the program has said that a support button was pressed."""
        return self.h.program_output().count("Support link is not a web address")

    def requests_run(self):
        """The fake adb.exe's runs for what is asked of adb's server: there must be none."""
        return [call for call in fake_adb_calls(self.calls) if call[:1] and
                call[0] in REQUESTS_NOT_RUN]

    def close_tool(self, program, name):
        """ĐÓNG TOOL ends the program; checks that it did, without a crash and without an adb.exe
        run for its list or disconnects, and waits until the taskkill it started has ended too
        (it looks for every TALVERO.exe of the prefix, so a later start must not meet it)."""
        calls_before = len(fake_adb_calls(self.calls))
        for press in range(1, 4):
            support_before = self.support_link_presses()
            self.h.press_close_tool()
            if not wait_until(60, lambda: program.poll() is not None or
                              self.support_link_presses() > support_before):
                raise Failure("ĐÓNG TOOL did not end TALVERO.exe within 60 s; its adb.exe calls "
                              "since the press: %s; this prefix's processes: %s; its log: %s" % (
                                  fake_adb_calls(self.calls)[calls_before:],
                                  " ".join(sorted(prefix_process_names())),
                                  tail(self.h.program_log, 10)))
            if program.poll() is not None:
                break
            # Seen in some runs under Wine: the click aimed from the window's picture met a
            # support button (the buttons below the panel's spacer move when the window's layout
            # changes), and the program said so. The press is aimed again from a new picture.
            self.h.say("the click meant for ĐÓNG TOOL met a support button (press %d); "
                       "pressing again" % press)
        else:
            raise Failure("three clicks meant for ĐÓNG TOOL met a support button")
        errors = (self.h.work / ("wine-%s.err" % name)).read_text(errors="replace")
        crash = [line for line in errors.splitlines() if CRASH_MARKER in line]
        if crash:
            raise Failure("TALVERO.exe crashed instead of ending by ĐÓNG TOOL:\n%s"
                          % "\n".join(crash[:10]))
        # ĐÓNG TOOL lists adb's devices and detaches them over adb's protocol, not by adb.exe.
        if self.requests_run():
            raise Failure("TALVERO.exe ran adb.exe for what it asks of adb's server: %s"
                          % self.requests_run())
        if not wait_until(30, lambda: not prefix_processes("taskkill.exe", "talvero.exe")):
            raise Failure("this prefix's taskkill.exe or TALVERO.exe still runs 30 s after "
                          "ĐÓNG TOOL")
        return program.returncode


def test(fake_adb_exe):
    def body(h):
        # The service first: its CA is made on the first run, and the build names it.
        if restore_right_ca():
            h.say("an earlier run, ended before it could, left another CA: the right one is back")
        h.start_service(PORT, STATE)
        zip_path = build_program()
        passed("built %s" % zip_path.name)

        h.start_phones(3)
        h.write_demo_scenario(*DEMO_TOKENS)
        drive_c = subprocess.run(["winepath", "-u", "C:\\"], capture_output=True, text=True,
                                 timeout=60, stdin=subprocess.DEVNULL).stdout.strip()
        run = Path(drive_c) / "users" / "Nguyễn Văn A" / "Tải xuống" / "TALVERO"
        shutil.rmtree(run, ignore_errors=True)
        run.mkdir(parents=True)
        with zipfile.ZipFile(zip_path) as release:
            release.extractall(run)
        shutil.copy(fake_adb_exe, run / "ADB" / "adb.exe")
        h.write_tokens(run, DEMO_TOKENS)
        calls = h.work / "adb-calls.bin"
        h.choose_adb_port()
        h.start_adb_server()
        h.start_xvfb()
        wine_session_on_display(h)
        windows = WindowsRun(h, run, calls)

        # A stand-in for each system DLL that is not a known DLL, planted beside TALVERO.exe as
        # one lying in Downloads would be: none may be loaded (each would leave a mark).
        planted = plant_system_dll_stand_ins(run, Path(fake_adb_exe).parent / "planted_dll.dll")
        program = windows.start("first", from_explorer=True,
                                dll_overrides=[name for name in planted
                                               if name not in IMPORTED_BY_WINES_OWN_DLLS])
        h.press_load_token_until(lambda: h.rented_phone_requests() > 0)
        h.wait_for_relay_lines(3)
        relays = [h.relay_of_phone(number) for number in (1, 2, 3)]
        if None in relays:
            raise Failure("no relay opened for phone %d: %s" % (relays.index(None) + 1,
                                                                h.relay_lines()))
        passed("TALVERO.exe opened relays %s" % " ".join(relays))

        # TALVERO.exe's connects are requests to Debian's adb server: it lists the relays and
        # reaches the phones through them, and ADB\adb.exe ran for none of it.
        h.wait_for_adb(60, "Debian's adb lists %s, attached by TALVERO.exe" % " ".join(relays),
                       lambda devices: set(relays) <= devices)
        for relay in relays:
            h.echo_through(relay)
        logged = wait_for_run_log(run / "talvero.log", relays)
        passed("started without a console, talvero.log (UTF-8) holds %s, then the relay and "
               "connect lines, each with its time" % logged[0])
        if windows.requests_run():
            raise Failure("TALVERO.exe ran adb.exe for what it asks of adb's server: %s"
                          % windows.requests_run())
        passed("TALVERO.exe attached the three relays to Debian's adb server over adb's "
               "protocol; Debian's adb reaches the phones through them; ADB\\adb.exe ran %s"
               % (fake_adb_calls(calls) or "not at all"))

        # TALVERO.exe's attachment keeper follows the Linux adb server on loopback and attaches
        # a relay again that an outside disconnect took away.
        h.adb("disconnect", relays[0])
        started = time.monotonic()
        h.wait_for_adb(120, "the keeper attaches %s again" % relays[0],
                       lambda devices: relays[0] in devices)
        h.echo_through(relays[0])
        passed("after an outside adb disconnect TALVERO.exe attached %s again in %.1f s"
               % (relays[0], time.monotonic() - started))

        size = rows_on_screen(h, BUILD / "window.png")
        passed("the three rows shown; screenshot in %s" % (BUILD / "window.png"))

        status = windows.close_tool(program, "first")
        passed("ĐÓNG TOOL ended TALVERO.exe (status %d, no crash)" % status)
        marks = sorted(path.name for path in run.glob("*.loaded"))
        if marks:
            raise Failure("TALVERO.exe loaded DLLs planted beside it: %s" % " ".join(marks))
        passed("none of the %d DLLs planted beside TALVERO.exe was loaded (%s)"
               % (len(planted), " ".join(sorted(planted))))

        scaled_size = high_dpi_run(h, windows)
        passed("at 144 dpi the window is %d x %d (%d x %d at 96 dpi) and shows the three rows; "
               "screenshot in %s" % (*scaled_size, *size, BUILD / "window-144dpi.png"))
        ratios = (scaled_size[0] / size[0], scaled_size[1] / size[1])
        if not all(1.4 <= ratio <= 1.6 for ratio in ratios):
            raise Failure("at 144 dpi the window is %.2f x %.2f times its 96-dpi size, not 1.5"
                          % ratios)

        wrong_ca_run(h, windows)
        passed("with another authority's CA no request gets through, nothing opens, the "
               "program is up")
        if windows.requests_run():
            raise Failure("TALVERO.exe ran adb.exe for what it asks of adb's server: %s"
                          % windows.requests_run())
        passed("no connect, disconnect or devices run of ADB\\adb.exe in any of these runs")

        # Nothing on the adb port from here on: the program starts a server itself.
        h.stop_adb_server()

        line = missing_adb_run(h, windows, run)
        passed("without ADB\\adb.exe, talvero.log holds one line: %s" % line)

        line = missing_dll_run(h, windows, run, Path(fake_adb_exe).parent)
        passed("with ADB\\adb.exe but not its DLL, talvero.log holds one line: %s" % line)

    return run_end_to_end(PORT, ["talvero-*.log", "wine-*.err", "service.out", "xvfb.log"], body,
                          BUILD, prefix="windows e2e")


# Delay-loaded DLLs that Wine's own DLLs import (version.dll: its user32.dll; crypt32.dll and
# bcrypt.dll: its rsaenh.dll and wintrust.dll, which its advapi32.dll loads for HTTPS). Wine's
# loader looks for those imports beside the program too, whatever the program asked for, so Wine
# is not told to prefer their planted copies; on Windows user32.dll is a known DLL, and a real
# Windows run checks the others (docs/windows-release.md).
IMPORTED_BY_WINES_OWN_DLLS = {"version", "crypt32", "bcrypt"}


def plant_system_dll_stand_ins(folder, stand_in):
    """A copy of `stand_in` in `folder` under the name of each DLL the program delay-loads
    (cmake/delay_imports/*.def); their base names in lower case."""
    names = []
    for definition in sorted((REPO / "cmake" / "delay_imports").glob("*.def")):
        library = next(line.split()[1] for line in definition.read_text().splitlines()
                       if line.startswith("LIBRARY "))
        shutil.copy(stand_in, folder / library)
        names.append(library.rsplit(".", 1)[0].lower())
    return names


def wine_session_on_display(h):
    """The prefix's Wine session started afresh on the run's display, with a server that stays
    up for the whole run. The desktop process that the prefix was made with had no display, so
    Windows programs would see a 1024 x 768 screen and a window scaled past it would be cut.
    And between two program starts the server must not be ending the prefix's helper processes,
    as one that ended meanwhile would be replaced by one with Wine's default idle time of a few
    seconds."""
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
    subprocess.run(["wineserver", "-w"], timeout=60, **quiet)
    subprocess.run(["wineserver", "--persistent=3600"], timeout=60, **quiet)
    if subprocess.run(["wineboot"], env=h.display_env(), timeout=180, **quiet).returncode:
        raise Failure("the prefix's Wine session did not start on %s" % h.display)


def rows_on_screen(h, screenshot):
    """Waits until the window shows the three rows whole; its screenshot in `screenshot`; the
    window's size."""
    found = {}

    def shown():
        picture = h.window_picture_or_none()
        if picture is None:
            return False
        width, height, pixels = picture
        found["size"] = (width, height)
        return three_rows_shown(width, height, pixels)
    if not wait_until(30, shown, interval=0.5):
        h.screenshot(screenshot)
        raise Failure("the window does not show the three rows (screenshot in %s)" % screenshot)
    h.screenshot(screenshot)
    return found["size"]


def set_logical_dpi(dpi):
    """The display's dots per inch as Windows programs of this prefix see them from their start
    on (Windows' scaling: 96 is 100 %, 144 is 150 %)."""
    subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], check=True, timeout=60,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def high_dpi_run(h, windows):
    """TALVERO.exe at 144 dpi with the three phones loaded, ended by ĐÓNG TOOL; the window's
    size."""
    set_logical_dpi(144)
    try:
        program = windows.start("144dpi")
        asked_before = h.rented_phone_requests()
        h.press_load_token_until(lambda: h.rented_phone_requests() > asked_before)
        h.wait_for_relay_lines(3)
        size = rows_on_screen(h, BUILD / "window-144dpi.png")
        windows.close_tool(program, "144dpi")
    finally:
        set_logical_dpi(96)
    return size


def wrong_ca_run(h, windows):
    """The CA file names another authority: the service's certificate is refused, no request
    gets through, nothing opens, the program stays up (then ĐÓNG TOOL ends it). The right CA is
    put back however this ends."""
    other_key, other_ca = h.work / "other.key", h.work / "other.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=Another throw-away CA", "-keyout", str(other_key), "-out", str(other_ca)],
                   check=True, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    # The right CA is kept beside it until it is back: a run killed in between leaves the copy,
    # and the next run puts it back (the service makes certificates only when they are missing).
    shutil.copy(STATE / "ca.pem", STATE / "ca.pem.right")
    shutil.copy(other_ca, STATE / "ca.pem")
    try:
        requests_before = requests(h)
        program = windows.start("wrong-ca")
        # The watchers' requests at start are refused (the notice and each token's days left);
        # a press adds one refusal per token and one for the revocation watcher's first token.
        if not wait_until(60, lambda: h.refused_connections() >= 3, interval=0.5):
            raise Failure("the watchers' first requests were not refused: %s"
                          % tail(h.service_log, 10))
        refusals_before = h.refused_connections()
        h.press_load_token_until(lambda: h.refused_connections() >= refusals_before + 2,
                                 seconds=20)
    finally:
        restore_right_ca()
    if h.relay_lines():
        raise Failure("relays opened with an untrusted certificate: %s" % h.relay_lines())
    if program.poll() is not None:
        raise Failure("TALVERO.exe ended after the refused answers")
    if requests(h) != requests_before:
        raise Failure("a request reached the service through an untrusted connection")
    # Ended, so that the next run's window is the only one of its title.
    windows.close_tool(program, "wrong-ca")


def missing_adb_run(h, windows, run):
    """Without ADB\\adb.exe, from Explorer: LOAD TOKEN opens the relays, and talvero.log holds
    one line for the program that can't be started, with its full path and Windows' reason,
    however often it was asked for within the minute (later ones carry a count); ĐÓNG TOOL
    still ends the program. The line."""
    (run / "ADB" / "adb.exe").unlink()
    log = run / "talvero.log"
    program = windows.start("no-adb", from_explorer=True)
    asked_before = h.rented_phone_requests()
    h.press_load_token_until(lambda: h.rented_phone_requests() > asked_before)

    def missing_lines():
        lines = log_file_lines(log)
        starts = [i for i, line in enumerate(lines) if RUN_LINE.match(line)]
        return [line for line in lines[starts[-1]:] if line.startswith("Cannot start ")]
    found = wait_until(60, missing_lines, interval=0.5)
    if not found:
        raise Failure("no line for the missing ADB\\adb.exe: %s" % tail(log, 20))
    path = "Tải xuống\\TALVERO\\ADB\\adb.exe: "
    if path not in found[0]:
        raise Failure("the line does not name %s in full: %s" % (path, found[0]))
    windows.close_tool(program, "no-adb")
    uncounted = [line for line in missing_lines() if "more like it)" not in line]
    if len(uncounted) != 1:
        raise Failure("not one line for the missing program, but: %s" % uncounted)
    return found[0]


def missing_dll_run(h, windows, run, test_programs):
    """ADB\\adb.exe there but a DLL it imports missing, from Explorer: Windows' loader fails each
    adb command at once (no dialog waits for a click), and talvero.log holds one line naming the
    program, the status code and adb's DLLs, however often it was asked for within the minute;
    no command waits for its time limit. The line."""
    shutil.copy(test_programs / "needs_absent_library.exe", run / "ADB" / "adb.exe")
    log = run / "talvero.log"
    program = windows.start("missing-dll", from_explorer=True)
    asked_before = h.rented_phone_requests()
    h.press_load_token_until(lambda: h.rented_phone_requests() > asked_before)

    def this_run():
        lines = log_file_lines(log)
        starts = [i for i, line in enumerate(lines) if RUN_LINE.match(line)]
        return lines[starts[-1]:]

    def status_lines():
        return [line for line in this_run() if "adb.exe ended with 0xC0000135" in line]
    found = wait_until(60, status_lines, interval=0.5)
    if not found:
        raise Failure("no line for adb.exe's missing DLL: %s" % tail(log, 20))
    expected = ("TALVERO\\ADB\\adb.exe ended with 0xC0000135: a DLL it needs was not found "
                "(AdbWinApi.dll and AdbWinUsbApi.dll belong beside adb.exe)")
    if expected not in found[0]:
        raise Failure("the line is not %s: %s" % (expected, found[0]))
    windows.close_tool(program, "missing-dll")
    uncounted = [line for line in status_lines() if "more like it)" not in line]
    if len(uncounted) != 1:
        raise Failure("not one line for adb.exe's missing DLL, but: %s" % uncounted)
    waited = [line for line in this_run() if "after its time limit" in line]
    if waited:
        raise Failure("a command waited for its time limit: %s" % waited)
    return found[0]


def requests(h):
    return sum(1 for entry in h.service_entries() if "method" in entry)


def restore_right_ca():
    """Puts back the right CA kept aside by wrong_ca_run; whether there was one to put back."""
    right = STATE / "ca.pem.right"
    if not right.exists():
        return False
    os.replace(right, STATE / "ca.pem")
    return True


if __name__ == "__main__":
    sys.exit(test(sys.argv[1]))
