#!/usr/bin/env python3
"""Many zor processes at once, each on a copy of examples/demo of its own.

Every worker runs every writing command (put, append, add, cp, mv, rm, their
background forms, a folder archive's rewrite) and the scripted tour, round
after round, then checks what its copy holds. Separate working directories
share nothing, so not a single command may fail: a failure here means that
two copies met somewhere they should not (a lock, a temporary name).

usage: parallel_load.py ZOR_BINARY SOURCE_DIR BUILD_DIR [WORKERS] [ROUNDS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile

ZOR, SOURCE, BUILD = sys.argv[1:4]
# Enough processes to keep every core busy several times over: collisions
# between copies, if any, need lock holds that overlap in time.
WORKERS = int(sys.argv[4]) if len(sys.argv) > 4 else max(16, min(48, 8 * (os.cpu_count() or 2)))
ROUNDS = int(sys.argv[5]) if len(sys.argv) > 5 else 2

FOLDER_ENTRY = b"an entry of the folder archive\n"


def prepare(root, index):
    demo = os.path.join(root, "demo%02d" % index)
    shutil.copytree(os.path.join(SOURCE, "examples", "demo"), demo)
    # A folder archive beside the file archives: appending to its entry
    # rewrites the archive in place.
    with zipfile.ZipFile(os.path.join(demo, "zipped", "DEFAULT.zip"), "w") as archive:
        archive.writestr("notes.txt", FOLDER_ENTRY)
    with open(os.path.join(root, "local%02d.txt" % index), "wb") as f:
        f.write(b"a local file %d\n" % index)
    return demo


class Worker:
    def __init__(self, root, index):
        self.index = index
        self.root = root
        self.demo = prepare(root, index)
        self.local = os.path.join(root, "local%02d.txt" % index)
        self.commands = 0
        self.failed_commands = 0
        self.tour_failed = False
        self.failures = []

    def zor(self, *args, stdin=b""):
        self.commands += 1
        out = subprocess.run([ZOR, "-C", self.demo, *args], input=stdin, capture_output=True,
                             timeout=120)
        if out.returncode != 0:
            self.failed_commands += 1
            self.failures.append("zor %s: exit %d: %s" % (" ".join(args), out.returncode,
                                                           out.stderr.decode(errors="replace")
                                                           .strip()))
        return out.stdout

    def expect(self, what, expected, actual):
        if expected != actual:
            self.failures.append("%s: expected %d bytes ending %r, got %d ending %r"
                                 % (what, len(expected), expected[-40:], len(actual),
                                    actual[-40:]))

    def tour(self):
        self.commands += 1
        out = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "demo.sh"), BUILD],
                             capture_output=True, timeout=120)
        if out.returncode != 0:
            self.failed_commands += 1
            self.tour_failed = True
            self.failures.append("demo tour: exit %d: %s" % (out.returncode,
                                                             out.stderr.decode(errors="replace")
                                                             .strip()[-400:]))

    def round(self, n):
        tag = b"round %d of worker %d\n" % (n, self.index)
        z = self.zor
        z("put", "", "new note.txt", stdin=tag)
        z("put", "VAULT", "diary.txt", stdin=tag)
        z("append", "", "report.txt", stdin=tag)
        z("append", "", "hello.txt", stdin=tag)
        z("append", "", "notes.txt", stdin=tag)
        z("put", "", "async.txt", "--async", stdin=tag)
        z("append", "", "report.txt", "--async", stdin=tag)
        z("append", "VAULT", "diary.txt", "--async", stdin=tag)
        z("add", self.local, "SHARED", "--as", "added.txt", "--overwrite")
        z("add", self.local, "VAULT", "--as", "added.txt", "--overwrite", "--async")
        z("cp", "", "SHARED", "report.txt", "--overwrite")
        z("cp", "", "VAULT", "hello.txt", "--overwrite", "--async")
        z("mv", "VAULT", "SHARED", "diary.txt", "--as", "diary plain.txt", "--overwrite")
        z("mv", "SHARED", "DEFAULT", "diary plain.txt", "--as", "moved.txt", "--overwrite",
          "--async")
        self.expect("moved file", tag * 2, z("cat", "", "moved.txt"))
        z("rm", "", "moved.txt")
        z("rm", "SHARED", "added.txt")
        z("rm", "VAULT", "hello.txt")
        z("rm", "", "async.txt")

    def run(self):
        try:
            self.zor("keygen", "zor.key")
            for n in range(ROUNDS):
                self.round(n)
            self.tour()
            self.check()
        except Exception as error:  # a time-out or a missing file is a failure too
            self.failures.append("worker %d: %r" % (self.index, error))

    def check(self):
        tags = b"".join(b"round %d of worker %d\n" % (n, self.index) for n in range(ROUNDS))
        appended_twice = b"".join(
            b"round %d of worker %d\n" % (n, self.index) * 2 for n in range(ROUNDS))
        last = b"round %d of worker %d\n" % (ROUNDS - 1, self.index)
        with open(os.path.join(SOURCE, "examples", "demo", "plain", "hello.txt"), "rb") as f:
            hello = f.read() + tags
        with zipfile.ZipFile(os.path.join(SOURCE, "examples", "demo", "zipped",
                                          "report.txt.zip")) as archive:
            report = archive.read("report.txt") + appended_twice
        with open(self.local, "rb") as f:
            local = f.read()
        self.expect("new note.txt", last, self.zor("cat", "", "new note.txt"))
        self.expect("hello.txt", hello, self.zor("cat", "", "hello.txt"))
        self.expect("notes.txt", FOLDER_ENTRY + tags, self.zor("cat", "", "notes.txt"))
        self.expect("report.txt", report, self.zor("cat", "", "report.txt"))
        self.expect("shared report.txt", report, self.zor("cat", "SHARED", "report.txt"))
        self.expect("vault added.txt", local, self.zor("cat", "VAULT", "added.txt"))
        with zipfile.ZipFile(os.path.join(self.demo, "zipped", "report.txt.zip")) as archive:
            self.expect("report archive", report, archive.read("report.txt"))
        with zipfile.ZipFile(os.path.join(self.demo, "zipped", "DEFAULT.zip")) as archive:
            self.expect("folder archive", FOLDER_ENTRY + tags, archive.read("notes.txt"))
        leftovers = [name for name in ("moved.txt", "async.txt")
                     if os.path.exists(os.path.join(self.demo, "plain", name))]
        self.expect("removed files", [], leftovers)


def main():
    root = tempfile.mkdtemp(prefix="zor-parallel-load.")
    try:
        workers = [Worker(root, i) for i in range(WORKERS)]
        threads = [threading.Thread(target=w.run) for w in workers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    commands = sum(w.commands for w in workers)
    failed = sum(w.failed_commands for w in workers)
    failures = [f for w in workers for f in w.failures]
    failed_workers = sum(1 for w in workers if w.failures)
    print("%d processes at a time, %d rounds each: %d of %d commands failed (%.1f %%), "
          "%d wrong results; %d of %d workers saw a failure, %d of their tours failed"
          % (WORKERS, ROUNDS, failed, commands, 100.0 * failed / max(commands, 1),
             len(failures) - failed, failed_workers, WORKERS,
             sum(1 for w in workers if w.tour_failed)))
    for failure in failures[:40]:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
