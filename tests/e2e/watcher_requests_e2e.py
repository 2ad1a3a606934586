#!/usr/bin/env python3
"""End-to-end test of the real program's watchers with their real waits: over the first minute
after the program starts (nothing pressed), the rental service gets exactly one notice request
and one days-left request per token, and no rented-phone request. The notice watcher waits 600 s
after an answered notice (100 s after a failed one) and the expiry watcher 1000 s between passes,
so a minute holds one pass of each; a watcher that spun, or waited milliseconds for seconds,
would ask again within it.

Usage: watcher_requests_e2e.py PROGRAM PORT STATE_DIR
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
from demo_harness import Failure, passed, run_end_to_end, tail  # noqa: E402

# Under the shortest interval (100 s), long enough for the first requests to arrive on a loaded
# machine.
WINDOW_SECONDS = 60
TOKENS = ("watched-token-1", "watched-token-2")


def test(program, port, state):
    def body(h):
        h.start_service(port, state)
        h.write_scenario({"notice": "Bảo trì lúc 22h",
                          "tokens": {token: {"days_left": 30} for token in TOKENS}})
        run = h.work / "run"
        h.lay_out_run(program, run, TOKENS)
        h.choose_adb_port()
        h.start_xvfb()
        started = time.monotonic()
        process = h.start_program(["./TALVERO"], run, h.work / "talvero.log")
        # The fixed window is what is measured: requests counted once it has passed.
        time.sleep(max(0.0, WINDOW_SECONDS - (time.monotonic() - started)))
        if process.poll() is not None:
            raise Failure("the program ended: %s" % tail(h.work / "talvero.log", 10))
        entries = h.service_entries()
        if time.monotonic() - started >= 100:
            raise Failure("the count came after the shortest interval (100 s); run it again")

        def kinds(kind):
            return [entry.get("form", {}).get("tokensite") for entry in entries
                    if entry.get("form", {}).get("t") == kind]
        notices = kinds("api-get-thongbao")
        days_left = sorted(kinds("api-get-ngay"))
        rentals = kinds("api-get-maythue")
        if len(notices) != 1:
            raise Failure("%d notice requests in the first %d s, not 1"
                          % (len(notices), WINDOW_SECONDS))
        if days_left != sorted(TOKENS):
            raise Failure("days-left requests in the first %d s were for %s, not one for each "
                          "of %s" % (WINDOW_SECONDS, days_left, list(TOKENS)))
        if rentals:
            raise Failure("%d rented-phone requests without a press" % len(rentals))
        passed("in the first %d s: one notice request, one days-left request per token, no "
               "rented-phone request" % WINDOW_SECONDS)

    return run_end_to_end(port, ["talvero.log", "service.out"], body, Path(state).parent)


if __name__ == "__main__":
    sys.exit(test(sys.argv[1], int(sys.argv[2]), sys.argv[3]))
