#!/usr/bin/env python3
"""Runs windows_proxy_tests.exe under Wine (through tests/fixtures/run_under_wine, in the caller's
WINEPREFIX) beside what it talks to on loopback: the local HTTPS rental service, answering the
notice "n", and a CONNECT proxy that counts its tunnels and serves configuration scripts. The
program learns their addresses from TALVERO_PROXY_TEST_* variables; the proxy variables of the
caller's environment are left out, since they would win over the settings under test. Each child
is ended by its PID.

Usage: windows_proxy_run.py PROGRAM.exe [GOOGLETEST ARGUMENT...]
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
PROXY_VARIABLES = {"https_proxy", "all_proxy", "no_proxy", "http_proxy"}


def windows_path(path):
    """The Windows path of a Unix path (Wine's Z: drive)."""
    return "Z:" + str(path).replace("/", "\\")


def port_from(path, child, limit_seconds=30):
    """The port a child writes to `path` once it listens."""
    deadline = time.monotonic() + limit_seconds
    while time.monotonic() < deadline:
        if path.exists():
            text = path.read_text(encoding="ascii")
            if text.endswith("\n"):
                return int(text)
        if child.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("%s did not start" % path.stem)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="talvero-proxy-") as folder:
        folder = Path(folder)
        scenario = folder / "scenario.json"
        scenario.write_text(json.dumps({"notice": "n"}), encoding="utf-8")
        # Another authority, which signed nothing the service shows.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=Talvero other test CA", "-keyout", str(folder / "other.key"),
                        "-out", str(folder / "other-ca.pem")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children = []
        try:
            service = subprocess.Popen(
                [sys.executable, str(FIXTURES / "rental_service.py"), "--port", "0",
                 "--state-dir", str(folder / "state"), "--scenario", str(scenario),
                 "--port-file", str(folder / "service-port")], stdin=subprocess.DEVNULL)
            children.append(service)
            proxy = subprocess.Popen(
                [sys.executable, str(FIXTURES / "connect_proxy.py"), "--log",
                 str(folder / "tunnels.log"), "--port-file", str(folder / "proxy-port")],
                stdin=subprocess.DEVNULL)
            children.append(proxy)
            service_port = port_from(folder / "service-port", service)
            proxy_port = port_from(folder / "proxy-port", proxy)

            env = {name: value for name, value in os.environ.items()
                   if name.lower() not in PROXY_VARIABLES}
            env.update({
                # localhost: the name the service's certificate holds that Wine's Schannel checks.
                "TALVERO_PROXY_TEST_SERVICE_URL": "https://localhost:%d" % service_port,
                "TALVERO_PROXY_TEST_CA": windows_path(folder / "state" / "ca.pem"),
                "TALVERO_PROXY_TEST_OTHER_CA": windows_path(folder / "other-ca.pem"),
                "TALVERO_PROXY_TEST_PROXY": "127.0.0.1:%d" % proxy_port,
                "TALVERO_PROXY_TEST_TUNNEL_LOG": windows_path(folder / "tunnels.log"),
            })
            return subprocess.run([str(FIXTURES / "run_under_wine"), program, *sys.argv[2:]],
                                  env=env, stdin=subprocess.DEVNULL, timeout=600).returncode
        finally:
            for child in children:
                child.kill()
                child.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
