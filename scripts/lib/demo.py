"""The demo's run, after scripts/demo has installed what it needs (see scripts/demo): the local
rental service, the build of TALVERO for it, three fake phones and the program, with a display or
headless. The harness it shares with the end-to-end tests is tests/fixtures/demo_harness.py.

Usage: python3 scripts/lib/demo.py [--headless]
"""

import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "fixtures"))
from demo_harness import DEMO_TOKENS, REPO, Failure, Harness, end_on_signals, say  # noqa: E402

SERVICE_PORT = 18443

GUIDE = """
The window is open. Press LOAD TOKEN: three rows appear, one per rented phone, and the program
attaches adb to each relay (the IP column). Then, in another terminal:

  {env} adb devices
  {env} adb -s <IP of a row> shell echo hi
  {env} adb -s <IP of a row> shell getprop ro.serialno

Edit {build}/demo/scenario.json while it runs (the service reads it on every request):
remove a token and press LOAD TOKEN again, and the program detaches that token's phones.
The program's log: {build}/demo/run/talvero.log. Ctrl-C (or closing the window) ends the demo."""


def build_program(build, state):
    say("building TALVERO in %s (the first build takes a few minutes)" % build)
    configure_log = build / "demo" / "configure.log"
    with open(configure_log, "wb") as log:
        configured = subprocess.run(
            ["cmake", "-S", str(REPO), "--preset", "demo", "-B", str(build),
             "-DRENTAL_SERVICE_URL=https://127.0.0.1:%d" % SERVICE_PORT,
             "-DRENTAL_SERVICE_CA=%s/ca.pem" % state],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if configured.returncode != 0:
        raise Failure("configuring failed, see %s" % configure_log)
    if subprocess.run(["cmake", "--build", str(build), "--target", "TALVERO"],
                      stdin=subprocess.DEVNULL).returncode != 0:
        raise Failure("the build of TALVERO failed")


def demo(build, headless):
    with Harness(build / "demo") as h:
        # The service first: it makes the CA that the build trusts, and a busy port shows
        # before the build.
        state = build / "demo" / "service-state"
        h.start_service(SERVICE_PORT, state)
        build_program(build, state)
        h.start_phones(3)
        h.write_demo_scenario(*DEMO_TOKENS)
        run = build / "demo" / "run"
        h.lay_out_run(build / "TALVERO", run)
        h.choose_adb_port()
        env = "ANDROID_ADB_SERVER_PORT=%d" % h.adb_port

        if not headless:
            h.display = os.environ["DISPLAY"]
            program = h.start_program(["./TALVERO"], run, run / "talvero.out")
            print(GUIDE.format(env=env, build=build), flush=True)
            program.wait()
            return

        h.headless(run)
        print("\n%s adb devices" % env, flush=True)
        print(h.adb_listing(), end="", flush=True)
        print("Screenshot of the window: %s" % (h.work / "window.png"))
        print("The program's log: %s" % (run / "talvero.log"))
        say("all three phones answer through their relays")


def main():
    end_on_signals()
    headless = not os.environ.get("DISPLAY") or sys.argv[1:] == ["--headless"]
    build = Path(os.environ.get("DEMO_BUILD_DIR") or REPO / "build-demo").resolve()
    try:
        demo(build, headless)
    except Failure as failure:
        print("demo: error: %s" % failure, file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
