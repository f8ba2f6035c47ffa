#!/usr/bin/env python3
"""Drives the zor command-line host on temporary copies of examples/demo.

usage: zor_cli_test.py ZOR_BINARY SOURCE_DIR [unittest arguments]
"""
import base64
import json
import os
import pty
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

ZOR = None
SOURCE = None

ALL_BYTES = bytes(range(256))
CONTENTS = {
    "all byte values": ALL_BYTES * 4,
    "zero bytes only": b"\0" * 1000,
    "text without a final newline": b"no newline at the end",
    "carriage returns": b"line one\r\nline two\r\n\r\n",
    "one byte": b"\0",
    "a megabyte": os.urandom(1 << 20),
}


def result_table():
    """The codes zor knows, as `zor codes --json` prints them."""
    out = subprocess.run([ZOR, "--json", "codes"], capture_output=True, check=True)
    return {entry["code"]: entry for entry in json.loads(out.stdout)["codes"]}


class DemoCopy(unittest.TestCase):
    """A fresh copy of the demo directory with its key, per test."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zor-cli-test.")
        self.demo = os.path.join(self.root, "demo")
        shutil.copytree(os.path.join(SOURCE, "examples", "demo"), self.demo)
        self.zor("keygen", "zor.key")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def fresh_copy(self):
        shutil.rmtree(self.demo)
        shutil.copytree(os.path.join(SOURCE, "examples", "demo"), self.demo)
        self.zor("keygen", "zor.key")

    def run_zor(self, *args, stdin=b"", directory=None):
        return subprocess.run([ZOR, "-C", directory or self.demo, *args], input=stdin,
                              capture_output=True, timeout=120)

    def zor(self, *args, stdin=b"", directory=None):
        """Runs zor and requires success; returns its standard output."""
        out = self.run_zor(*args, stdin=stdin, directory=directory)
        self.assertEqual(out.returncode, 0,
                         "zor %s failed: %s" % (" ".join(args), out.stderr.decode(errors="replace")))
        return out.stdout

    def zor_json(self, *args, stdin=b""):
        out = self.run_zor("--json", *args, stdin=stdin)
        return out, json.loads(out.stdout)

    def path(self, *parts):
        return os.path.join(self.demo, *parts)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def write(self, name, content):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(content)
        return path


class ReadsAndRoundTrips(DemoCopy):
    def test_reads_through_every_kind_of_storage(self):
        self.zor("put", "VAULT", "diary.txt", stdin=b"secret\n")
        with zipfile.ZipFile(self.path("vault", "diary.txt.kik.zip")) as archive:
            self.assertNotIn(b"secret", archive.read("diary.txt.kik"))
        cases = [
            ("plain folder", "hello.txt", self.read("plain", "hello.txt")),
            ("zip archive", "report.txt",
             zipfile.ZipFile(self.path("zipped", "report.txt.zip")).read("report.txt")),
            ("cipher, then zip", "diary.txt", b"secret\n"),
        ]
        for kind, name, expected in cases:
            with self.subTest(kind=kind):
                self.assertEqual(self.zor("cat", "", name), expected)
                self.assertEqual(self.zor("cat", "DEFAULT", name, "--refresh"), expected)
                path = self.zor("path", "", name).rstrip(b"\n")
                if kind == "plain folder":
                    # The stored file itself, relative to the working directory.
                    self.assertEqual(path, b"plain/hello.txt")
                else:
                    # A working copy, which the library removes when zor exits.
                    self.assertTrue(path.startswith(tempfile.gettempdir().encode()), path)
                info = self.zor_json("info", "", name)[1]
                self.assertEqual((info["ok"], info["size"]), (True, len(expected)))

    def test_binary_content_round_trips_through_put_and_cat(self):
        # New files land in plain/; report.txt is rewritten in its archive and
        # diary.txt in the vault, enciphered.
        targets = [("DEFAULT", "new.bin"), ("DEFAULT", "report.txt"), ("VAULT", "diary.txt")]
        for label, content in CONTENTS.items():
            for repository, name in targets:
                for source in ("stdin", "file"):
                    with self.subTest(content=label, repository=repository, name=name,
                                      source=source):
                        if source == "stdin":
                            self.zor("put", repository, name, stdin=content)
                        else:
                            self.zor("put", repository, name, self.write("input", content))
                        self.assertEqual(self.zor("cat", repository, name), content)
                        cat = self.zor_json("cat", repository, name)[1]
                        self.assertEqual(base64.b64decode(cat["contentBase64"]), content)
                        self.assertEqual(cat["size"], len(content))
        self.assertEqual(self.read("plain", "new.bin"), CONTENTS["a megabyte"])
        with zipfile.ZipFile(self.path("zipped", "report.txt.zip")) as archive:
            self.assertEqual(archive.read("report.txt"), CONTENTS["a megabyte"])

    def test_append_extends_the_stored_file(self):
        original = self.zor("cat", "", "report.txt")
        self.zor("append", "", "report.txt", stdin=b"\0one\n")
        self.zor("append", "", "report.txt", self.write("more", ALL_BYTES), "--async")
        expected = original + b"\0one\n" + ALL_BYTES
        self.assertEqual(self.zor("cat", "", "report.txt"), expected)
        with zipfile.ZipFile(self.path("zipped", "report.txt.zip")) as archive:
            self.assertEqual(archive.read("report.txt"), expected)
        # Appending to a missing file creates it; appending nothing just creates it.
        self.zor("append", "SHARED", "fresh.txt", stdin=b"")
        self.zor("append", "SHARED", "log.txt", stdin=b"a")
        self.zor("append", "SHARED", "log.txt", stdin=b"b")
        self.assertEqual(self.read("shared", "fresh.txt"), b"")
        self.assertEqual(self.read("shared", "log.txt"), b"ab")

    def test_put_refuses_an_empty_content_before_touching_the_file(self):
        out = self.run_zor("put", "SHARED", "empty.txt", stdin=b"")
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"content is empty", out.stderr)
        self.assertFalse(os.path.exists(self.path("shared", "empty.txt")))

    def test_names_with_spaces_latin1_and_backslashes(self):
        cases = [
            ("spaces", ["my file.txt"], ["plain", "my file.txt"]),
            ("UTF-8 on the command line", ["caf\u00e9.txt"], ["plain", "caf\u00e9.txt"]),
            ("backslash as a folder separator", ["sub\\inner.txt"], ["plain", "sub", "inner.txt"]),
            ("slash as a folder separator", ["sub/other file.txt"],
             ["plain", "sub", "other file.txt"]),
        ]
        for label, name, stored in cases:
            with self.subTest(label):
                content = ("content of %s\n" % label).encode()
                self.zor("put", "", *name, stdin=content)
                self.assertEqual(self.read(*stored), content)
                self.assertEqual(self.zor("cat", "", *name), content)
        listing = self.zor("ls", "").decode("utf-8").splitlines()
        self.assertIn("caf\u00e9.txt", listing)
        self.assertIn("sub/", listing)
        self.assertIn("inner.txt", self.zor("ls", "", "sub").decode().splitlines())

    def test_latin1_mode_passes_bytes_unchanged(self):
        self.zor("put", "", "caf\u00e9.txt", stdin=b"one")
        # The Latin-1 byte of the same letter names the same file.
        raw = subprocess.run([os.fsencode(ZOR), b"-C", os.fsencode(self.demo), b"--latin1",
                              b"cat", b"", b"caf\xe9.txt"], capture_output=True)
        self.assertEqual((raw.returncode, raw.stdout), (0, b"one"))
        raw = subprocess.run([os.fsencode(ZOR), b"-C", os.fsencode(self.demo), b"--latin1",
                              b"ls", b""], capture_output=True)
        self.assertIn(b"caf\xe9.txt", raw.stdout.splitlines())
        # JSON is UTF-8 whatever the mode.
        raw = subprocess.run([os.fsencode(ZOR), b"-C", os.fsencode(self.demo), b"--latin1",
                              b"--json", b"ls", b""], capture_output=True)
        names = [entry["name"] for entry in json.loads(raw.stdout.decode("utf-8"))["entries"]]
        self.assertIn("caf\u00e9.txt", names)

    def test_a_name_beyond_latin1_is_refused(self):
        out = self.run_zor("put", "", "\u20ac.txt", stdin=b"x")
        self.assertEqual(out.returncode, 2)
        self.assertIn("Latin-1", out.stderr.decode())


class RepositoryOperations(DemoCopy):
    def test_copy_and_move_between_repositories(self):
        report = self.zor("cat", "", "report.txt")
        for mode in ([], ["--async"]):
            with self.subTest(mode=mode):
                self.fresh_copy()
                self.zor("cp", "", "SHARED", "report.txt", *mode)
                self.assertEqual(self.read("shared", "report.txt"), report)
                out = self.run_zor("cp", "", "SHARED", "report.txt", *mode)
                self.assertEqual(out.returncode, 1)
                self.assertIn(b"failed with code 8 (ZOR_RESULT_ALREADY_EXISTS)", out.stderr)
                self.zor("cp", "", "SHARED", "report.txt", "--overwrite", *mode)
                self.zor("cp", "", "SHARED", "report.txt", "--as", "copy of report.txt", *mode)
                self.assertEqual(self.read("shared", "copy of report.txt"), report)

                self.zor("mv", "SHARED", "VAULT", "welcome.txt", "--as", "w.txt", *mode)
                self.assertFalse(os.path.exists(self.path("shared", "welcome.txt")))
                self.assertTrue(os.path.exists(self.path("vault", "w.txt.kik.zip")))
                self.assertEqual(self.zor("cat", "", "w.txt"),
                                 b"Welcome to the SHARED repository.\n")

    def test_add_stores_a_local_file(self):
        local = self.write("local file.bin", ALL_BYTES)
        for mode in ([], ["--async"]):
            with self.subTest(mode=mode):
                self.fresh_copy()
                self.zor("add", local, "SHARED", *mode)
                self.assertEqual(self.read("shared", "local file.bin"), ALL_BYTES)
                out = self.run_zor("add", local, "SHARED", *mode)
                self.assertEqual(out.returncode, 1)
                self.assertIn(b"code 8", out.stderr)
                self.zor("add", local, "VAULT", "--as", "renamed.bin", *mode)
                self.assertEqual(self.zor("cat", "VAULT", "renamed.bin"), ALL_BYTES)
        # A relative path is relative to the working directory (-C).
        shutil.copy(local, self.path("relative.bin"))
        self.zor("add", "relative.bin", "SHARED")
        self.assertEqual(self.read("shared", "relative.bin"), ALL_BYTES)

    def test_remove_deletes_every_stored_form(self):
        self.zor("cp", "", "SHARED", "report.txt")
        self.zor("rm", "", "report.txt")
        self.assertFalse(os.path.exists(self.path("zipped", "report.txt.zip")))
        self.zor("rm", "SHARED", "report.txt", "--keep-cache")
        self.assertFalse(os.path.exists(self.path("shared", "report.txt")))
        out = self.run_zor("rm", "SHARED", "report.txt")
        self.assertEqual(out.returncode, 1)
        self.zor("clear-cache")

    def test_listing(self):
        out, result = self.zor_json("ls", "")
        names = sorted(entry["name"] for entry in result["entries"])
        self.assertEqual(names, ["hello.txt", "prices.csv", "read me.txt", "report.txt"])
        self.assertEqual(result["count"], 4)
        # More names than a first guess of the array holds.
        for i in range(40):
            self.zor("put", "SHARED", "file %02d.txt" % i, stdin=b"x")
        listing = self.zor("ls", "SHARED").decode().splitlines()
        self.assertEqual(len(listing), 41)
        self.assertIn("file 39.txt", listing)

    def test_folder_entries_of_a_folder_archive_end_in_one_slash(self):
        # A folder archive names its folders with a final "/" of their own.
        with zipfile.ZipFile(self.path("zipped", "DEFAULT.zip"), "w") as archive:
            archive.writestr("docs/", b"")
            archive.writestr("docs/a.txt", b"a")
            archive.writestr("top.txt", b"top")
        listing = self.zor("ls", "").decode().splitlines()
        self.assertIn("docs/", listing)
        self.assertIn("docs/a.txt", listing)
        self.assertNotIn("docs//", listing)
        entries = {entry["name"]: entry["isDirectory"]
                   for entry in self.zor_json("ls", "")[1]["entries"]}
        self.assertEqual((entries["docs/"], entries["top.txt"]), (True, False))

    def test_async_progress_shows_on_a_terminal_only(self):
        # Large enough that the task is still running when zor first polls it.
        big = os.urandom(16 << 20)
        with open(self.path("shared", "big.bin"), "wb") as f:
            f.write(big)
        out = self.run_zor("cp", "SHARED", "VAULT", "big.bin", "--async")
        self.assertEqual((out.returncode, out.stderr), (0, b""))
        self.assertEqual(self.zor("cat", "VAULT", "big.bin"), big)

        # On a terminal the same copy shows its progress, then clears the line.
        controller, terminal = pty.openpty()
        shown = []

        def drain():
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the terminal side is closed
                    return
                if not chunk:
                    return
                shown.append(chunk)

        reader = threading.Thread(target=drain)
        reader.start()
        try:
            done = subprocess.run([ZOR, "-C", self.demo, "cp", "SHARED", "VAULT", "big.bin",
                                   "--as", "again.bin", "--async"], stderr=terminal,
                                  stdout=subprocess.PIPE, timeout=120)
        finally:
            os.close(terminal)
            reader.join()
            os.close(controller)
        shown = b"".join(shown)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"working in the background", shown)
        self.assertTrue(shown.endswith(b"\r"), shown[-80:])


class ErrorsAndExitStatus(DemoCopy):
    def test_an_output_that_takes_no_more_is_an_error_not_a_signal(self):
        # More than a pipe holds, in every stored form.
        content = os.urandom(4 << 20)
        local = self.write("big.bin", content)
        self.zor("add", local, "SHARED")
        self.zor("add", local, "VAULT")
        for repository in ("SHARED", "VAULT"):
            with self.subTest(repository=repository, output="a pipe closed by its reader"):
                # Python restores the default SIGPIPE action in the child.
                child = subprocess.Popen([ZOR, "-C", self.demo, "cat", repository, "big.bin"],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                child.stdout.close()
                errors = child.stderr.read()
                child.stderr.close()
                self.assertEqual(child.wait(timeout=60), 1)
                self.assertIn(b"zor: cannot write to standard output", errors)
            if os.path.exists("/dev/full"):
                with self.subTest(repository=repository, output="a full device"):
                    with open("/dev/full", "wb") as full:
                        out = subprocess.run([ZOR, "-C", self.demo, "cat", repository, "big.bin"],
                                             stdout=full, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(out.returncode, 1)
                    self.assertIn(b"zor: cannot write to standard output", out.stderr)
        # A reader that takes everything gets every byte, through a pipe.
        self.assertEqual(self.zor("cat", "VAULT", "big.bin"), content)

    def test_library_failures_name_export_code_and_meaning(self):
        table = result_table()
        cases = [
            # cat writes to its output through one export, --json through another.
            (["cat", "SHARED", "missing.txt"],
             ("ZOR_WriteContentToDescriptor", "ZOR_WriteContentToCallback"), 7),
            (["cat", "NOWHERE", "hello.txt"],
             ("ZOR_WriteContentToDescriptor", "ZOR_WriteContentToCallback"), 17),
            (["path", "SHARED", "missing.txt"], "ZOR_GetPath", 7),
            (["info", "SHARED", "missing.txt"], "ZOR_GetFileInfo", 7),
            (["ls", "NOWHERE"], "ZOR_GetListOfFiles", 17),
            (["cp", "", "SHARED", ""], "ZOR_Copy", 2),
            (["cp", "", "NOWHERE", "hello.txt"], "ZOR_Copy", 17),
            (["cp", "SHARED", "VAULT", "missing.txt", "--async"], "ZOR_Copy_Async", 7),
            (["mv", "SHARED", "SHARED", "welcome.txt"], "ZOR_Move", 8),
            (["rm", "NOWHERE", "hello.txt"], "ZOR_Delete", 17),
            (["put", "NOWHERE", "a.txt"], "ZOR_Open", 17),
        ]
        for args, export, code in cases:
            text_export, json_export = export if isinstance(export, tuple) else (export, export)
            with self.subTest(args=args):
                out = self.run_zor(*args, stdin=b"data")
                self.assertEqual(out.returncode, 1)
                self.assertEqual(out.stdout, b"")
                self.assertEqual(out.stderr.decode(), "zor: %s failed with code %d (%s): %s\n" % (
                    text_export, code, table[code]["name"], table[code]["message"]))
                out, result = self.zor_json(*args, stdin=b"data")
                self.assertEqual(out.returncode, 1)
                self.assertEqual((result["ok"], result["export"], result["code"]),
                                 (False, json_export, code))
                self.assertEqual(result["message"], table[code]["message"])

    def test_a_working_directory_without_configuration(self):
        empty = os.path.join(self.root, "empty")
        os.mkdir(empty)
        out = self.run_zor("ls", "", directory=empty)
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"ZOR_Init failed with code 3 (ZOR_RESULT_CONFIG_ERROR)", out.stderr)

    def test_wrong_command_lines_exit_with_2(self):
        cases = [
            [],
            ["frobnicate"],
            ["cat", "", "hello.txt", "--frobnicate"],
            ["cat", ""],
            ["cat", "", "a", "b"],
            ["cat", "", "hello.txt", "--keep-cache"],
            ["ls", "", "--overwrite"],
            ["cp", "", "SHARED", "report.txt", "--as"],
            ["keygen"],
        ]
        for args in cases:
            with self.subTest(args=args):
                out = self.run_zor(*args)
                self.assertEqual(out.returncode, 2)
                self.assertNotEqual(out.stderr, b"")
        missing = subprocess.run([ZOR, "-C", os.path.join(self.root, "nowhere"), "ls", ""],
                                 capture_output=True)
        self.assertEqual(missing.returncode, 2)

    def test_every_command_has_help(self):
        general = subprocess.run([ZOR, "--help"], capture_output=True, text=True)
        self.assertEqual(general.returncode, 0)
        commands = re.findall(r"^  ([a-z-]+) {2,}", general.stdout.split("commands:")[1],
                              re.MULTILINE)
        self.assertIn("clear-cache", commands)
        self.assertEqual(len(commands), 13)
        for command in commands:
            with self.subTest(command=command):
                out = subprocess.run([ZOR, command, "--help"], capture_output=True, text=True)
                self.assertEqual(out.returncode, 0)
                self.assertRegex(out.stdout, r"^usage: zor .* %s\b" % re.escape(command))
                self.assertIn("Exit status", out.stdout)
                again = subprocess.run([ZOR, "help", command], capture_output=True, text=True)
                self.assertEqual(again.stdout, out.stdout)

    def test_json_output_parses_for_every_command(self):
        local = self.write("local.txt", b"local\n")
        commands = [
            ["path", "", "report.txt"],
            ["cat", "", "hello.txt"],
            ["info", "", "read me.txt"],
            ["ls", ""],
            ["put", "SHARED", "quote \" and \t and \u00fc.txt"],
            ["append", "SHARED", "quote \" and \t and \u00fc.txt", "--async"],
            ["add", local, "SHARED"],
            ["cp", "", "SHARED", "report.txt", "--async"],
            ["mv", "SHARED", "VAULT", "report.txt"],
            ["rm", "VAULT", "report.txt"],
            ["clear-cache"],
            ["keygen", "other.key"],
            ["codes"],
        ]
        for args in commands:
            with self.subTest(args=args):
                out, result = self.zor_json(*args, stdin=b"json\n")
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual((result["ok"], result["command"]), (True, args[0]))
                self.assertEqual(out.stdout.count(b"\n"), 1)
        listing = self.zor_json("ls", "SHARED")[1]
        self.assertIn("quote \" and \t and \u00fc.txt", [e["name"] for e in listing["entries"]])


class HostileInput(DemoCopy):
    def tree(self):
        """Every file under the test's root with its content, logs left out."""
        files = {}
        for folder, _, names in os.walk(self.root):
            for name in names:
                if re.fullmatch(r"ZOR\d\.log", name):
                    continue
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.root)] = f.read()
        return files

    def test_names_never_leave_the_repository(self):
        table = result_table()
        victim = self.write("victim.txt", b"outside")
        local = self.write("local.txt", b"a local file")
        cases = [
            (["cat", "", "../ZOR.xml"], "ZOR_WriteContentToDescriptor", 7),
            (["cat", "", "..\\ZOR.xml"], "ZOR_WriteContentToDescriptor", 7),
            (["cat", "VAULT", "sub/../../ZOR.xml"], "ZOR_WriteContentToDescriptor", 7),
            (["info", "", "../ZOR.xml"], "ZOR_GetFileInfo", 7),
            (["path", "", victim], "ZOR_GetPath", 7),
            (["put", "", "../../escaped.txt"], "ZOR_Open", 7),
            (["put", "VAULT", "../escaped.txt"], "ZOR_Open", 7),
            (["put", "", "sub/"], "ZOR_Open", 7),
            (["append", "SHARED", "..\\escaped.txt"], "ZOR_Open", 7),
            (["add", local, "SHARED", "--as", "../escaped.txt"], "ZOR_AddFileByPath", 7),
            (["cp", "", "SHARED", "hello.txt", "--as", "../x"], "ZOR_Copy", 7),
            (["mv", "", "SHARED", "report.txt", "--as", "../x", "--async"], "ZOR_Move_Async", 7),
            (["rm", "", "../../victim.txt"], "ZOR_Delete", 7),
            (["ls", "", "../"], "ZOR_GetListOfFiles", 7),
            (["cat", "", "n" * 300], "ZOR_WriteContentToDescriptor", 12),
            (["put", "", "n" * 300], "ZOR_Open", 12),
            (["put", "", "n" * 5000], "ZOR_Open", 12),
        ]
        before = self.tree()
        for args, export, code in cases:
            with self.subTest(args=[a[:40] for a in args]):
                out = self.run_zor(*args, stdin=b"data")
                self.assertEqual(out.returncode, 1, out.stdout)
                self.assertEqual(out.stdout, b"")
                self.assertEqual(out.stderr.decode(), "zor: %s failed with code %d (%s): %s\n" % (
                    export, code, table[code]["name"], table[code]["message"]))
        self.assertEqual(self.tree(), before)
        with open(self.path("ZOR0.log"), "rb") as f:
            log = f.read().decode("latin-1").splitlines()
        self.assertIn("Name '../ZOR.xml' refused: it holds a \"..\" component.", log)
        self.assertIn("Name 'sub/' refused: it ends with a separator.", log)

    def damaged(self, name, change):
        """Changes a stored file of the demo; answers its new bytes."""
        path = self.path(*name.split("/"))
        with open(path, "rb") as f:
            content = change(f.read())
        with open(path, "wb") as f:
            f.write(content)
        return content

    def test_append_to_an_unreadable_stored_file_writes_nothing(self):
        def flip(data):
            middle = len(data) // 2
            return data[:middle] + bytes([data[middle] ^ 0x5A]) + data[middle + 1:]

        # The enciphered file has a name no other test of the demo writes, so
        # that parallel runs never meet at its lock.
        cases = [
            ("zip, one flipped byte", "zipped/report.txt.zip", "report.txt", flip),
            ("zip, truncated", "zipped/report.txt.zip", "report.txt", lambda d: d[:len(d) // 2]),
            ("cipher then zip, one flipped byte", "vault/sealed.txt.kik.zip", "sealed.txt", flip),
        ]
        for label, stored, name, change in cases:
            with self.subTest(label):
                self.fresh_copy()
                if stored.startswith("vault/"):
                    self.zor("put", "VAULT", name, stdin=b"dear diary\n" * 1000)
                content = self.damaged(stored, change)
                before = self.tree()
                out = self.run_zor("append", "", name, stdin=b"tail")
                self.assertEqual(out.returncode, 1)
                self.assertIn(b"ZOR_Open failed with code 0", out.stderr)
                self.assertEqual(self.read(*stored.split("/")), content)
                self.assertEqual(self.tree(), before)

    def test_append_without_read_permission_writes_nothing(self):
        # As root every file is readable: the command runs as nobody then.
        prefix = []
        if os.geteuid() == 0:
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            for folder, dirs, files in os.walk(self.root):
                os.chmod(folder, 0o777)
                for name in files:
                    os.chmod(os.path.join(folder, name), 0o666)
        stored = self.path("zipped", "report.txt.zip")
        content = self.read("zipped", "report.txt.zip")
        os.chmod(stored, 0)
        out = subprocess.run(prefix + [ZOR, "-C", self.demo, "append", "", "report.txt"],
                             input=b"tail", capture_output=True, timeout=120,
                             env=dict(os.environ, TMPDIR=self.root))
        os.chmod(stored, 0o644)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn(b"ZOR_Open failed with code 0", out.stderr)
        self.assertEqual(self.read("zipped", "report.txt.zip"), content)
        self.assertFalse(os.path.exists(self.path("plain", "report.txt")))

    def test_a_line_feed_in_a_name_cannot_forge_a_log_line(self):
        self.run_zor("cat", "", "x\nZOR_Open result: 1")
        with open(self.path("ZOR0.log"), "rb") as f:
            log = f.read().decode("latin-1").splitlines()
        self.assertNotIn("ZOR_Open result: 1", log)
        self.assertIn("Content of file 'x\\nZOR_Open result: 1' in 'DEFAULT' repository required.",
                      log)


class KeyFiles(DemoCopy):
    def test_keygen_writes_an_owner_only_random_key(self):
        previous = os.umask(0)
        try:
            self.zor("keygen", "a.key")
            self.zor("keygen", os.path.join(self.root, "b.key"))
        finally:
            os.umask(previous)
        first = self.read("a.key")
        with open(os.path.join(self.root, "b.key"), "rb") as f:
            second = f.read()
        self.assertEqual((len(first), len(second)), (32, 32))
        self.assertNotEqual(first, second)
        for path in (self.path("a.key"), os.path.join(self.root, "b.key")):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_keygen_never_replaces_a_file(self):
        key = self.read("zor.key")
        out = self.run_zor("keygen", "zor.key")
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"exists already", out.stderr)
        self.assertEqual(self.read("zor.key"), key)
        # Nor does it write through a link, not even a dangling one.
        target = os.path.join(self.root, "target.key")
        os.symlink(target, self.path("link.key"))
        self.assertEqual(self.run_zor("keygen", "link.key").returncode, 1)
        self.assertFalse(os.path.exists(target))

    def test_the_generated_key_is_the_one_the_library_uses(self):
        self.zor("put", "VAULT", "diary.txt", stdin=b"secret")
        os.rename(self.path("zor.key"), self.path("old.key"))
        self.zor("keygen", "zor.key")
        out = self.run_zor("cat", "VAULT", "diary.txt")
        self.assertEqual(out.returncode, 1)
        os.replace(self.path("old.key"), self.path("zor.key"))
        self.assertEqual(self.zor("cat", "VAULT", "diary.txt"), b"secret")


class Documentation(unittest.TestCase):
    def test_readme_result_table_is_the_tools_table(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        rows = re.findall(r"^\| (\d+) \| `(ZOR_RESULT_[A-Z_]+)` \| (.*) \|$", readme, re.MULTILINE)
        documented = {int(code): (name, text) for code, name, text in rows}
        expected = {code: (entry["name"], entry["message"])
                    for code, entry in result_table().items()}
        self.assertEqual(documented, expected)

    def test_readme_commands_by_hand_work(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = re.search(r"To try it by hand.*?```sh\n(.*?)```", readme, re.DOTALL).group(1)
        # The block names the tool in the default build folder; use this one.
        script = block.replace('Z="$PWD/build/tools/zor/zor"', 'Z="%s"' % ZOR, 1)
        self.assertNotEqual(script, block)
        scratch = tempfile.mkdtemp(prefix="zor-readme-test.")
        self.addCleanup(shutil.rmtree, scratch, True)
        out = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=SOURCE,
                             env=dict(os.environ, TMPDIR=scratch), capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("dear diary", out.stdout)
        self.assertIn("diary.txt.kik.zip", out.stdout)
        self.assertIn('"fileName":"report copy.txt"', out.stdout)
        self.assertIn("exit status 1", out.stdout)
        self.assertIn("ZOR_WriteContentToDescriptor failed with code 7", out.stderr)


if __name__ == "__main__":
    ZOR = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
