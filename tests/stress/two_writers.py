#!/usr/bin/env python3
"""Two zor processes writing one stored file at once, in one working directory.

The first writer stops itself right after it has taken the file's lock (a
small library loaded with LD_PRELOAD raises SIGSTOP there); the second writer
must then fail at once with the documented code and a log line naming the
file, and change nothing. Once the first writer goes on, it completes: the
stored file holds its whole content and opens (archives), with nothing left
beside it. The second writer, run again, then succeeds.

usage: two_writers.py ZOR_BINARY SOURCE_DIR STOP_AT_LOCK_LIBRARY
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
STOP_AT_LOCK = None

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

    def wait_until_stopped(self, process):
        """Waits for `process` to stop itself; False if it ended instead."""
        # Waited for directly: Popen's own calls would reap it behind this
        # call's back.
        _, status = os.waitpid(process.pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            return True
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

        environment = dict(os.environ, LD_PRELOAD=STOP_AT_LOCK,
                           ZOR_TEST_STOP_AT_LOCK=os.path.realpath(lock_path))
        # Preloaded ahead of the sanitizer's runtime in a sanitizer build.
        environment["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        # A session of its own: were the stopped writer in the test's process
        # group and that group orphaned meanwhile (its launcher ending), the
        # system would end the writer with SIGHUP.
        one = subprocess.Popen([ZOR, "-C", self.demo, *arguments(first_path)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=environment, start_new_session=True)
        try:
            self.assertTrue(self.wait_until_stopped(one),
                            "the first writer never stopped at the lock (exit status %s, "
                            "negative for a signal)" % one.returncode)
            self.assertTrue(holds_lock(one.pid, lock_path), "the first writer holds no lock")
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
        self.race("report.txt", "zipped/report.txt.zip", os.urandom(1 << 20),
                  b"the second writer\n", "ZOR_Close failed with code 0", "zip")

    def test_a_folder_archive(self):
        with zipfile.ZipFile(os.path.join(self.demo, "zipped", "DEFAULT.zip"), "w") as archive:
            archive.writestr("notes.txt", b"notes\n")
            archive.writestr("other.txt", b"kept\n")
        self.race("notes.txt", "zipped/DEFAULT.zip", os.urandom(1 << 20),
                  b"the second writer\n", "ZOR_Close failed with code 0", "zip")
        with zipfile.ZipFile(os.path.join(self.demo, "zipped", "DEFAULT.zip")) as archive:
            self.assertEqual(archive.read("other.txt"), b"kept\n")

    def test_a_plain_file(self):
        self.race("hello.txt", "plain/hello.txt", os.urandom(1 << 20), b"the second writer\n",
                  "ZOR_Open failed with code 0", "plain")

    def test_a_plain_file_replaced_by_a_copy(self):
        # Adding, copying and moving into a plain folder copy into the file
        # in place.
        self.race("welcome.txt", "shared/welcome.txt", os.urandom(1 << 20),
                  b"the second writer\n", "ZOR_AddFileByPath failed with code 0", "plain",
                  command=("add", "SHARED"))


if __name__ == "__main__":
    ZOR, SOURCE, STOP_AT_LOCK = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
