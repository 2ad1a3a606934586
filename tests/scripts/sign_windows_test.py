#!/usr/bin/env python3
"""scripts/sign-windows on a copy of the built TALVERO.exe, with a throw-away certificate
authority and code-signing certificate made here with openssl: osslsigncode verify accepts the
signature against that authority (SHA-256), one changed byte in the signed program makes it fail,
a time-stamp server is asked only when named, and without a certificate the program stays as it
is with one line saying so.

Run by scripts/test-windows on the zip its end-to-end run built.
Usage: sign_windows_test.py TALVERO-<version>-win64.zip
"""

import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SIGN = REPO / "scripts" / "sign-windows"
PASSWORD = "pässwörd with blanks"
LIMIT = 120  # seconds for any one tool


def run(args, env=None, check=True):
    result = subprocess.run([str(arg) for arg in args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=LIMIT)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (args[0], result.returncode, result.stdout,
                                                       result.stderr))
    return result


def make_certificates(folder):
    """A CA and a code-signing certificate it issued, packed with its key as PKCS#12 under
    PASSWORD; returns (ca.pem, signer.p12, password file)."""
    ca_key, ca_cert = folder / "ca.key", folder / "ca.pem"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
         "-out", ca_cert, "-days", "2", "-subj", "/CN=TALVERO test signing CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    key, request, cert = folder / "signer.key", folder / "signer.csr", folder / "signer.pem"
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
         "-subj", "/CN=TALVERO test signer"])
    extensions = folder / "signer.ext"
    extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=codeSigning\n")
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "1", "-extfile", extensions])
    password_file = folder / "password.txt"
    password_file.write_text(PASSWORD + "\n")
    pkcs12 = folder / "signer.p12"
    run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca_cert,
         "-out", pkcs12, "-passout", "file:%s" % password_file])
    return ca_cert, pkcs12, password_file


def sign_environment(**values):
    """This process's environment with the given SIGN_ variables only; no proxy for loopback."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("SIGN_")}
    env.update(no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    env.update({name: str(value) for name, value in values.items()})
    return env


def first_section_offset(exe):
    """The file offset of a byte inside the program's first section (its code)."""
    data = exe.read_bytes()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    sections = pe + 24 + int.from_bytes(data[pe + 20:pe + 22], "little")
    raw_size = int.from_bytes(data[sections + 16:sections + 20], "little")
    raw_offset = int.from_bytes(data[sections + 20:sections + 24], "little")
    assert raw_size > 4096
    return raw_offset + raw_size // 2


class TimestampRequests(http.server.BaseHTTPRequestHandler):
    """A time-stamp server on loopback that records each request's content type and refuses it."""
    seen = []

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        TimestampRequests.seen.append(self.headers.get("Content-Type"))
        self.send_response(503)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class SignWindowsTest(unittest.TestCase):
    zip_path = None

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="talvero-sign."))
        cls.ca, cls.pkcs12, cls.password_file = make_certificates(cls.folder)
        with zipfile.ZipFile(cls.zip_path) as archive:
            cls.built = cls.folder / "built.exe"
            cls.built.write_bytes(archive.read("TALVERO.exe"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def fresh_copy(self, name):
        copy = self.folder / name / "TALVERO.exe"
        copy.parent.mkdir()
        shutil.copyfile(self.built, copy)
        return copy

    def verify(self, exe):
        return run(["osslsigncode", "verify", "-in", exe, "-CAfile", self.ca], check=False)

    def test_signed_program_verifies_and_a_changed_byte_does_not(self):
        exe = self.fresh_copy("signed")
        self.assertNotEqual(self.verify(exe).returncode, 0, "unsigned before")
        result = run(["bash", SIGN, exe], env=sign_environment(
            SIGN_PKCS12=self.pkcs12, SIGN_PASSWORD_FILE=self.password_file))
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "sign-windows: TALVERO.exe signed with signer.p12\n")
        self.assertEqual(sorted(path.name for path in exe.parent.iterdir()), ["TALVERO.exe"])
        verified = self.verify(exe)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("SHA256", verified.stdout)
        self.assertIn("TALVERO test signer", verified.stdout)

        changed = exe.parent / "changed.exe"
        data = bytearray(exe.read_bytes())
        offset = first_section_offset(exe)
        data[offset] ^= 0x01
        changed.write_bytes(bytes(data))
        refused = self.verify(changed)
        self.assertNotEqual(refused.returncode, 0, refused.stdout)

    def test_timestamp_server_asked_only_when_named(self):
        server = http.server.HTTPServer(("127.0.0.1", 0), TimestampRequests)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            TimestampRequests.seen.clear()
            run(["bash", SIGN, self.fresh_copy("not-timestamped")], env=sign_environment(
                SIGN_PKCS12=self.pkcs12, SIGN_PASSWORD_FILE=self.password_file))
            self.assertEqual(TimestampRequests.seen, [], "no time-stamp server was named")

            exe = self.fresh_copy("timestamped")
            before = exe.read_bytes()
            result = run(["bash", SIGN, exe], check=False, env=sign_environment(
                SIGN_PKCS12=self.pkcs12, SIGN_PASSWORD_FILE=self.password_file,
                SIGN_TIMESTAMP_URL="http://127.0.0.1:%d/" % server.server_port))
            # The server refuses: no signature without its time stamp, and the program as it was.
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("application/timestamp-query", TimestampRequests.seen)
            self.assertEqual(exe.read_bytes(), before)
            self.assertEqual(sorted(path.name for path in exe.parent.iterdir()), ["TALVERO.exe"])
        finally:
            server.shutdown()
            server.server_close()
            thread.join(timeout=LIMIT)

    def test_without_a_certificate_the_program_stays_unsigned(self):
        exe = self.fresh_copy("unsigned")
        digest = hashlib.sha256(exe.read_bytes()).hexdigest()
        result = run(["bash", SIGN, exe], env=sign_environment())
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "sign-windows: TALVERO.exe left unsigned (SIGN_PKCS12 is not set)\n")
        self.assertEqual(hashlib.sha256(exe.read_bytes()).hexdigest(), digest)

    def test_a_certificate_without_its_password_file_is_an_error(self):
        exe = self.fresh_copy("no-password")
        digest = hashlib.sha256(exe.read_bytes()).hexdigest()
        result = run(["bash", SIGN, exe], check=False,
                     env=sign_environment(SIGN_PKCS12=self.pkcs12))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("SIGN_PASSWORD_FILE", result.stderr)
        self.assertEqual(hashlib.sha256(exe.read_bytes()).hexdigest(), digest)

    def test_a_wrong_password_signs_nothing(self):
        exe = self.fresh_copy("wrong-password")
        digest = hashlib.sha256(exe.read_bytes()).hexdigest()
        wrong = self.folder / "wrong-password.txt"
        wrong.write_text("not " + PASSWORD + "\n")
        result = run(["bash", SIGN, exe], check=False,
                     env=sign_environment(SIGN_PKCS12=self.pkcs12, SIGN_PASSWORD_FILE=wrong))
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(hashlib.sha256(exe.read_bytes()).hexdigest(), digest)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: sign_windows_test.py TALVERO-<version>-win64.zip")
    SignWindowsTest.zip_path = sys.argv[1]
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
