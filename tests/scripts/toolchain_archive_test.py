#!/usr/bin/env python3
"""scripts/lib/toolchain_archive.sh: when a ready Windows toolchain archive becomes the cache.

Each case packs a small throw-away cache folder, changes what the case needs (the archive's name,
its SHA256SUMS line, its length), and asks unpack_ready_toolchain to fill a fresh cache folder.
"""
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIBRARY = ROOT / "scripts" / "lib" / "toolchain_archive.sh"
NAME = "qt-1.0_curl-2.0_0123456789ab"


def run_library(function, *arguments):
    """Runs one function of the library in bash; returns (exit code, its standard error)."""
    script = f'source "{LIBRARY}"; {function} "$@"'
    done = subprocess.run(["bash", "-c", script, "bash", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60, check=False)
    return done.returncode, done.stderr


def make_cache(root):
    """A complete cache folder with a little of what a toolchain holds, and its build logs."""
    cache = root / NAME
    (cache / "qt" / "lib" / "cmake").mkdir(parents=True)
    (cache / "qt" / "lib" / "cmake" / "Qt5Config.cmake").write_text("# config\n")
    (cache / "curl" / "lib").mkdir(parents=True)
    (cache / "curl" / "lib" / "libcurl.a").write_bytes(os.urandom(200_000))
    (cache / "qt.log").write_text("build log\n")
    (cache / "complete").write_text("built\n")
    return cache


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def rename_archive(archives, new_name):
    (archives / f"{NAME}.tar.xz").rename(archives / f"{new_name}.tar.xz")
    sums = archives / "SHA256SUMS"
    sums.write_text(sums.read_text().replace(NAME, new_name))


def change_digest(archives):
    sums = archives / "SHA256SUMS"
    sums.write_text(sums.read_text().replace(sums.read_text()[:8], "00000000", 1))


def cut_short(archives):
    archive = archives / f"{NAME}.tar.xz"
    data = archive.read_bytes()
    archive.write_bytes(data[: len(data) // 2])
    sums = archives / "SHA256SUMS"
    sums.write_text(f"{digest(archive)}  {NAME}.tar.xz\n")


class ReadyToolchainArchive(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.scratch.name)
        self.prepare()

    def prepare(self):
        """A packed cache in archives/ and an empty cache folder's parent; called once a case."""
        for folder in ("built", "archives", "cache"):
            subprocess.run(["rm", "-rf", str(self.root / folder)], check=True)
        self.built = make_cache(self.root / "built")
        self.archives = self.root / "archives"
        code, error = run_library("pack_toolchain", self.built, self.archives)
        self.assertEqual(code, 0, error)
        self.cache = self.root / "cache" / NAME
        self.cache.parent.mkdir()

    def tearDown(self):
        self.scratch.cleanup()

    def test_the_choice(self):
        cases = [
            # (what, change to the archives, used, the line that says why not)
            ("matching archive", lambda a: None, True, "unpacked the ready toolchain"),
            ("another key", lambda a: rename_archive(a, "qt-1.0_curl-2.0_ffffffffffff"), False,
             "holds no qt-1.0_curl-2.0_0123456789ab.tar.xz, only another key: "
             "qt-1.0_curl-2.0_ffffffffffff.tar.xz"),
            ("no archive", lambda a: (a / f"{NAME}.tar.xz").unlink(), False,
             "no ready toolchain archive in"),
            ("no digest line", lambda a: (a / "SHA256SUMS").write_text(""), False,
             "has no line for"),
            ("digest mismatch", change_digest, False, "does not match its SHA256SUMS line"),
            ("cut short", cut_short, False, "could not be unpacked whole"),
        ]
        for what, change, used, line in cases:
            with self.subTest(what):
                self.prepare()
                # An interrupted earlier build left the cache folder without its marker.
                self.cache.mkdir()
                (self.cache / "work").mkdir()
                change(self.archives)
                code, error = run_library("unpack_ready_toolchain", self.archives, self.cache)
                self.assertIn(line, error)
                self.assertEqual(code == 0, used, error)
                self.assertEqual((self.cache / "complete").exists(), used)
                leftovers = [p.name for p in self.cache.parent.iterdir() if p.name != NAME]
                self.assertEqual(leftovers, [], "nothing is left beside the cache")
                if used:
                    self.assertEqual((self.cache / "curl" / "lib" / "libcurl.a").read_bytes(),
                                     (self.built / "curl" / "lib" / "libcurl.a").read_bytes())
                    self.assertFalse((self.cache / "qt.log").exists(), "build logs stay out")
                    self.assertFalse((self.cache / "work").exists())
                    self.assertIn("unpacked from", (self.cache / "complete").read_text())

    def test_packing_again_replaces_only_its_own_line(self):
        sums = self.archives / "SHA256SUMS"
        sums.write_text(sums.read_text() + "abc  other.tar.xz\n")
        (self.built / "qt" / "extra").write_text("changed\n")
        code, error = run_library("pack_toolchain", self.built, self.archives)
        self.assertEqual(code, 0, error)
        lines = sums.read_text().splitlines()
        self.assertEqual(sorted(line.split()[1] for line in lines),
                         sorted(["other.tar.xz", f"{NAME}.tar.xz"]))
        self.assertIn(f"{digest(self.archives / f'{NAME}.tar.xz')}  {NAME}.tar.xz", lines)

    def test_an_incomplete_cache_is_not_packed(self):
        (self.built / "complete").unlink()
        code, error = run_library("pack_toolchain", self.built, self.root / "elsewhere")
        self.assertNotEqual(code, 0)
        self.assertIn("is not a complete toolchain", error)
        self.assertFalse((self.root / "elsewhere").exists())


if __name__ == "__main__":
    sys.exit(unittest.main())
