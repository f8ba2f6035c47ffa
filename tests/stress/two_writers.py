#!/usr/bin/env python3
"""Two zor processes writing one stored file at once, in one working directory.

The first writer is stopped (SIGSTOP) at an instant when it holds the file's
lock, which the test sees in /proc/locks; the second writer must then fail at
once with the documented code and a log line naming the file, and change
nothing. Once the first writer goes on, it completes: the stored file holds its
whole content and opens (archives), with no backup or temporary left beside
it. The second writer, run again, then succeeds.

usage: two_writers.py ZOR_BINARY SOURCE_DIR
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

ZOR = None
SOURCE = None

BUSY = " is locked by another thread or process: it is left unchanged."


def lock_file(path):
    """The file that stands for the lock of `path` (see C_NamedLock)."""
    name = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
    root = (os.environ.get("TMPDIR") or "/tmp").rstrip("/") or "/"
    return os.path.join(root, "zor-locks-%d" % os.geteuid(),
                        hashlib.sha256(name.encode()).hexdigest() + ".lock")


def holds_lock(pid, lock_path):
    """Whether process `pid` holds the flock of `lock_path` now."""
    try:
        inode = os.stat(lock_path).st_ino
    except FileNotFoundError:
        return False
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            # "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
            if len(fields) >= 6 and fields[1] == "FLOCK" and fields[4] == str(pid):
                if fields[5].rsplit(":", 1)[-1] == str(inode):
                    return True
    return False


class TwoWriters(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zor-two-writers.")
        self.demo = os.path.join(self.root, "demo")
        shutil.copytree(os.path.join(SOURCE, "examples", "demo"), self.demo)
        self.run_zor("keygen", "zor.key", check=True)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_zor(self, *args, check=False):
        out = subprocess.run([ZOR, "-C", self.demo, *args], capture_output=True, timeout=120)
        if check:
            self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        return out

    def content_file(self, name, content):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def stop_while_holding(self, process, lock_path):
        """Stops `process` at an instant when it holds the lock; False if it
        ended without being seen holding it."""
        # Signalled and waited for directly: Popen's own calls would reap the
        # process behind this loop's back.
        while True:
            os.kill(process.pid, signal.SIGSTOP)
            _, status = os.waitpid(process.pid, os.WUNTRACED)
            if os.WIFSTOPPED(status):
                if holds_lock(process.pid, lock_path):
                    return True
                os.kill(process.pid, signal.SIGCONT)
                continue
            process.returncode = os.waitstatus_to_exitcode(status)
            return False

    def race(self, name, stored, first, second, refusal, kind, command=("put", "")):
        """Writer one (`first`, large) is caught holding the lock of the
        stored file `stored`; writer two (`second`) must fail by it. Each runs
        `command` followed by the content's file and the name (put) or
        "--as" and the name (add)."""
        stored_path = os.path.join(self.demo, stored)
        lock_path = lock_file(stored_path)
        first_path = self.content_file("first", first)
        second_path = self.content_file("second", second)
        with open(stored_path, "rb") as f:
            before = f.read()
        folder = os.path.dirname(stored_path)
        names_before = set(os.listdir(folder))
        def arguments(path):
            if command[0] == "put":
                return [*command, name, path]
            return [command[0], path, *command[1:], "--as", name, "--overwrite"]

        one = subprocess.Popen([ZOR, "-C", self.demo, *arguments(first_path)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertTrue(self.stop_while_holding(one, lock_path),
                            "the first writer ended before it was seen holding the lock "
                            "(exit %s)" % one.returncode)
            two = self.run_zor(*arguments(second_path))
            self.assertEqual(two.returncode, 1, "the second writer did not fail: %s" % two.stderr)
            self.assertIn(refusal, two.stderr.decode(errors="replace"))
            # The first writer's content may be on its way in (a plain file is
            # written in place); the second one's is nowhere.
            with open(stored_path, "rb") as f:
                now = f.read()
            self.assertTrue(now == before or first.startswith(now),
                            "the second writer changed the file")
        finally:
            if one.returncode is None:
                os.kill(one.pid, signal.SIGCONT)
        _, errors = one.communicate(timeout=120)
        self.assertEqual(one.returncode, 0, errors.decode(errors="replace"))

        with open(os.path.join(self.demo, "ZOR0.log"), "rb") as f:
            log = f.read().decode("latin-1")
        real = os.path.join(os.path.realpath(os.path.dirname(stored_path)),
                            os.path.basename(stored_path))
        self.assertIn("\nFile %s%s\n" % (real, BUSY), log)
        self.assertTrue(self.stored_content(stored_path, name, kind) == first,
                        "the stored file does not hold the first writer's whole content")
        leftovers = sorted(set(os.listdir(folder)) - names_before)
        self.assertEqual(leftovers, [], "left beside the stored file")
        self.assertTrue(os.stat(stored_path).st_mode & 0o200, "the file stayed read-only")

        # Free again: the second writer goes through.
        self.run_zor(*arguments(second_path), check=True)
        self.assertEqual(self.stored_content(stored_path, name, kind), second)

    def stored_content(self, path, name, kind):
        if kind == "plain":
            with open(path, "rb") as f:
                return f.read()
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            return archive.read(name)

    def test_an_archive(self):
        # Random bytes deflate slowly: the first writer holds the archive's
        # lock for a good while.
        self.race("report.txt", "zipped/report.txt.zip", os.urandom(8 << 20),
                  b"the second writer\n", "ZOR_Close failed with code 0", "zip")

    def test_a_folder_archive(self):
        with zipfile.ZipFile(os.path.join(self.demo, "zipped", "DEFAULT.zip"), "w") as archive:
            archive.writestr("notes.txt", b"notes\n")
            archive.writestr("other.txt", b"kept\n")
        self.race("notes.txt", "zipped/DEFAULT.zip", os.urandom(8 << 20),
                  b"the second writer\n", "ZOR_Close failed with code 0", "zip")
        with zipfile.ZipFile(os.path.join(self.demo, "zipped", "DEFAULT.zip")) as archive:
            self.assertEqual(archive.read("other.txt"), b"kept\n")

    def test_a_plain_file(self):
        self.race("hello.txt", "plain/hello.txt", os.urandom(32 << 20), b"the second writer\n",
                  "ZOR_Open failed with code 0", "plain")

    def test_a_plain_file_replaced_by_a_copy(self):
        # Adding, copying and moving into a plain folder copy into the file
        # in place.
        self.race("welcome.txt", "shared/welcome.txt", os.urandom(64 << 20),
                  b"the second writer\n", "ZOR_AddFileByPath failed with code 0", "plain",
                  command=("add", "SHARED"))


if __name__ == "__main__":
    ZOR, SOURCE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
