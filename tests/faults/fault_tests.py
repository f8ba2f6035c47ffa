#!/usr/bin/env python3
"""Every writing path of zor under injected faults, a full disk and SIGKILL.

usage: fault_tests.py walk|diskfull|kill ZOR_BINARY FAULT_INTERPOSER

walk      for each writing path and each kind of file-system call, makes the
          k-th call fail (k = 1 .. the number of such calls a faultless run
          makes) and checks: a failure is reported as a failure, what is
          stored is the old content or the complete new one, nothing is left
          behind, and the same command run again without a fault succeeds.
          ZOR_FAULT_WALK_ERRNOS=all tries every error on every call (slower);
          by default the errors take turns over k.
diskfull  the same writing paths on a small tmpfs used as the location's
          folder and as the temporary folder (root only; skipped otherwise).
kill      kills zor with SIGKILL at random instants while it rewrites a
          folder archive, writes back an enciphered file or moves a file;
          ZOR_FAULT_KILLS sets how many kills per path (default 40).

Every case runs in a folder of its own: the working directory (ZOR.xml, key,
log), the location folders (under "store") and the temporary folder (TMPDIR)
of the zor process. Only calls on the last two are counted and failed.
"""
import concurrent.futures
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

ZOR = None
INTERPOSER = None

KINDS = ["open", "write", "close", "fsync", "rename", "unlink", "link", "truncate", "copy"]
ERRNOS = ["ENOSPC", "EIO", "EACCES"]

# Repository name -> (folder under store/, extra operations in order, folder archive)
REPOSITORIES = {
    "P": ("p", [], False),
    "Z": ("z", ["Compression"], False),
    "ZF": ("zf", ["Compression"], True),
    "C": ("c", ["Cipher"], False),
    "CZ": ("cz", ["Cipher", "Compression"], False),
    "CZF": ("czf", ["Cipher", "Compression"], True),
    "ZC": ("zc", ["Compression", "Cipher"], False),
}
EXTRA = {"Compression": "zip", "Cipher": "AES"}


def content(tag, size=5000):
    """Recognisable, poorly compressible bytes: a few blocks of each writer,
    so that a write can fail half-way, and not more (each block written is
    one more faulted run)."""
    rng = random.Random(tag)
    return tag.encode() + b":" + bytes(rng.getrandbits(8) for _ in range(size))


OLD = {repo: content("old " + repo) for repo in REPOSITORIES}
KEEP = {repo: content("keep " + repo, 1000) for repo in REPOSITORIES}
NEW = content("new", 7000)
SUFFIX = b"appended line\n"

EMPTY_ZIP = b"PK\x05\x06" + b"\0" * 18


def configuration(root):
    rules = []
    for repo, (folder, extras, _) in REPOSITORIES.items():
        operations = "".join('<ExtraOperation name="%s">%s</ExtraOperation>' % (e, EXTRA[e])
                             for e in extras)
        rules.append('<VirtualRepository name="%s"><LocationRules><LocationRule><Address>'
                     "<Path>%s/</Path></Address><ExtraOperations>%s</ExtraOperations>"
                     "</LocationRule></LocationRules></VirtualRepository>" %
                     (repo, os.path.join(root, "store", folder), operations))
    # DEFAULT must exist; the plain folder serves.
    rules.append(rules[0].replace('name="P"', 'name="DEFAULT"'))
    return ('<?xml version="1.0" encoding="UTF-8"?><ZORConfiguration><ZOR>'
            '<Log Enabled="Yes"><MaxSize>4 M</MaxSize></Log>'
            "<Cipher><KeyFile>zor.key</KeyFile></Cipher></ZOR><VirtualRepositories>%s"
            "</VirtualRepositories></ZORConfiguration>" % "".join(rules))


class Case:
    """One folder: working directory, location folders, temporary folder."""

    def __init__(self, root, store=None, tmp=None):
        self.root = root
        self.work = os.path.join(root, "work")
        self.store = store or os.path.join(root, "store")
        self.tmp = tmp or os.path.join(root, "tmp")
        self.input = os.path.join(root, "input")

    def env(self, fault=None, report=None):
        env = dict(os.environ)
        env["TMPDIR"] = self.tmp
        for key in [k for k in env if k.startswith("ZOR_FAULT_")]:
            del env[key]
        if report is not None:
            env["LD_PRELOAD"] = INTERPOSER
            env["ZOR_FAULT_PREFIXES"] = "%s/:%s/" % (self.store, self.tmp)
            env["ZOR_FAULT_REPORT"] = report
            if fault is not None:
                env["ZOR_FAULT_KIND"], env["ZOR_FAULT_AT"], env["ZOR_FAULT_ERRNO"] = (
                    fault[0], str(fault[1]), fault[2])
        return env

    def zor(self, *args, stdin=b"", fault=None, report=None):
        return subprocess.run([ZOR, "-C", self.work, *args], input=stdin, capture_output=True,
                              env=self.env(fault, report), timeout=60)

    def popen(self, *args):
        return subprocess.Popen([ZOR, "-C", self.work, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=self.env())

    def listing(self, repo):
        out = self.zor("--json", "ls", repo)
        if out.returncode != 0:
            raise AssertionError("listing %s failed: %s" % (repo, out.stderr.decode()))
        return sorted(e["name"] for e in json.loads(out.stdout)["entries"] if not e["isDirectory"])

    def state(self, repos):
        """{(repo, name): content} of every file the repositories list; a
        listed file that cannot be read is a damaged store."""
        found = {}
        for repo in repos:
            for name in self.listing(repo):
                out = self.zor("cat", repo, name)
                if out.returncode != 0:
                    raise AssertionError("%s/%s is listed but cannot be read: %s" %
                                         (repo, name, out.stderr.decode().strip()))
                found[(repo, name)] = out.stdout
        return found

    def stored_files(self):
        files = set()
        for folder, _, names in os.walk(self.store):
            for name in names:
                files.add(os.path.relpath(os.path.join(folder, name), self.store))
        return files

    def archives_open(self):
        for name in self.stored_files():
            if name.endswith(".zip"):
                with zipfile.ZipFile(os.path.join(self.store, name)) as archive:
                    bad = archive.testzip()
                    if bad is not None:
                        raise AssertionError("entry %s of %s is damaged" % (bad, name))

    def temporary_leftovers(self):
        """Files left in the temporary folder: lock files are kept by design
        (they are never deleted, see the named lock)."""
        left = []
        for folder, _, names in os.walk(self.tmp):
            for name in names:
                if not name.endswith(".lock"):
                    left.append(os.path.relpath(os.path.join(folder, name), self.tmp))
        return left


def make_template(root, store=None, tmp=None):
    """A case holding doc.txt and keep.txt in every repository."""
    case = Case(root, store, tmp)
    for folder in (case.work, case.input, case.tmp):
        os.makedirs(folder, exist_ok=True)
    for repo, (folder, _, archive) in REPOSITORIES.items():
        path = os.path.join(case.store, folder)
        os.makedirs(path, exist_ok=True)
        if archive:
            with open(os.path.join(path, repo + ".zip"), "wb") as f:
                f.write(EMPTY_ZIP)
    with open(os.path.join(case.work, "ZOR.xml"), "w") as f:
        f.write(configuration_for(case))
    with open(os.path.join(case.work, "zor.key"), "wb") as f:
        f.write(bytes(range(32)))
    with open(os.path.join(case.input, "new.txt"), "wb") as f:
        f.write(NEW)
    for repo in REPOSITORIES:
        for name, data in (("doc.txt", OLD[repo]), ("keep.txt", KEEP[repo])):
            out = case.zor("put", repo, name, stdin=data)
            if out.returncode != 0:
                raise AssertionError("set-up of %s/%s: %s" % (repo, name, out.stderr.decode()))
    return case


def configuration_for(case):
    text = configuration(os.path.dirname(case.store))
    return text.replace(os.path.join(os.path.dirname(case.store), "store"), case.store)


def copy_case(template, root):
    shutil.copytree(template.root, root, symlinks=True)
    case = Case(root)
    # The location folders are absolute: the copy's own.
    with open(os.path.join(case.work, "ZOR.xml"), "w") as f:
        f.write(configuration_for(case))
    return case


# Each writing path: the command, the repositories whose content it may
# change, and the state it must leave (from the state before).
def replaced(repo, name, data):
    return lambda s: {**s, (repo, name): data}


def moved(src, dst, name, target=None):
    def change(s):
        s = dict(s)
        s[(dst, target or name)] = s.pop((src, name))
        return s
    return change


def removed(repo, name):
    return lambda s: {k: v for k, v in s.items() if k != (repo, name)}


PATHS = []
for _repo in REPOSITORIES:
    PATHS.append(("write back " + _repo, ["put", _repo, "doc.txt", "../input/new.txt"], [_repo],
                  replaced(_repo, "doc.txt", NEW)))
PATHS += [
    ("append, folder archive", ["append", "ZF", "doc.txt", "../input/suffix.txt"], ["ZF"],
     lambda s: {**s, ("ZF", "doc.txt"): OLD["ZF"] + SUFFIX}),
    ("append, enciphered", ["append", "C", "doc.txt", "../input/suffix.txt"], ["C"],
     lambda s: {**s, ("C", "doc.txt"): OLD["C"] + SUFFIX}),
    ("create P", ["put", "P", "fresh.txt", "../input/new.txt"], ["P"],
     replaced("P", "fresh.txt", NEW)),
    ("store P", ["add", "../input/new.txt", "P", "--as", "fresh.txt"], ["P"],
     replaced("P", "fresh.txt", NEW)),
    ("store over ZC", ["add", "../input/new.txt", "ZC", "--as", "doc.txt", "--overwrite"],
     ["ZC"], replaced("ZC", "doc.txt", NEW)),
    ("copy P to CZ", ["cp", "P", "CZ", "doc.txt", "--overwrite"], ["P", "CZ"],
     lambda s: {**s, ("CZ", "doc.txt"): s[("P", "doc.txt")]}),
    ("copy C to ZF", ["cp", "C", "ZF", "doc.txt", "--as", "copy.txt"], ["C", "ZF"],
     lambda s: {**s, ("ZF", "copy.txt"): s[("C", "doc.txt")]}),
    ("move P to C", ["mv", "P", "C", "doc.txt", "--as", "moved.txt"], ["P", "C"],
     moved("P", "C", "doc.txt", "moved.txt")),
    ("move ZF to P", ["mv", "ZF", "P", "doc.txt", "--as", "moved.txt"], ["ZF", "P"],
     moved("ZF", "P", "doc.txt", "moved.txt")),
    ("move CZF to Z", ["mv", "CZF", "Z", "doc.txt", "--as", "moved.txt"], ["CZF", "Z"],
     moved("CZF", "Z", "doc.txt", "moved.txt")),
    ("delete ZF", ["rm", "ZF", "doc.txt"], ["ZF"], removed("ZF", "doc.txt")),
    ("delete CZ", ["rm", "CZ", "doc.txt"], ["CZ"], removed("CZ", "doc.txt")),
]


def allowed_states(path, before):
    """What may be stored after a failed run: the old state, the new one and,
    for a move, the file in both places."""
    name, _, _, change = path
    after = change(before)
    states = [before, after]
    if name.startswith("move"):
        states.append({**before, **after})
    if name.startswith("create"):
        # Opening with create makes the file, empty, before its content is
        # written: a failed write leaves it so (the open did succeed).
        states.append({**before, **{k: b"" for k in after.keys() - before.keys()}})
    return states


# Outcomes that are reported but do not fail the walk (see where added).
NOTED = []


def changed(before, after):
    return {k for k in before.keys() & after.keys() if before[k] != after[k]}


def describe(state):
    return sorted("%s/%s (%d bytes)" % (k[0], k[1], len(v)) for k, v in state.items())


def read_report(report):
    counts, fired = {}, False
    if os.path.exists(report):
        with open(report) as f:
            for line in f:
                words = line.split()
                if words[0] == "count":
                    counts[words[1]] = int(words[2])
                elif words[0] == "fired":
                    fired = True
    return counts, fired


def check_case(template, path, before, reference_files, fault, root):
    """Runs one faulted case; answers a list of problems (empty when sound)."""
    name, args, _, _ = path
    case = copy_case(template, root)
    report = os.path.join(root, "report")
    out = case.zor(*args, fault=fault, report=report)
    _, fired = read_report(report)
    if not fired:
        return []
    label = "%s, %s call %d fails with %s" % ((name,) + fault)
    return judge(case, path, before, out, label, fault[0] == "unlink",
                 template.files | reference_files, reference_files)


def judge(case, path, before, out, label, unlink_failed, known_files, reference_files):
    """What a run that met a fault must leave: a failure reported as one, the
    old or the complete new content, no leftovers; and the next try without
    the fault must do the whole job."""
    _, args, repos, change = path
    if out.returncode not in (0, 1):
        return ["%s: exit status %d (%s)" % (label, out.returncode, out.stderr.decode().strip())]
    try:
        case.archives_open()
        state = case.state(repos)
    except (AssertionError, zipfile.BadZipFile) as error:
        return ["%s: exit %d, store damaged: %s" % (label, out.returncode, error)]
    expected = change(before)
    touched = expected.keys() - before.keys() | changed(before, expected)
    problems = []
    if out.returncode == 0 and state != expected:
        problems.append("%s: success reported, but stored is %s instead of %s" %
                        (label, describe(state), describe(expected)))
    elif state not in allowed_states(path, before):
        problems.append("%s: failure leaves %s (old %s, new %s)" %
                        (label, describe(state), describe(before), describe(expected)))
    extra = sorted(case.stored_files() - known_files)
    left = case.temporary_leftovers()
    if unlink_failed and left and not extra:
        # The file whose removal was made to fail stays in the owner-only
        # folder of working copies until a later process finds its maker
        # gone and removes it.
        case.zor("path", "C", "keep.txt")
        left = case.temporary_leftovers()
    if unlink_failed and len(extra) == 1 and extra[0].endswith(".bak") and not left:
        # The backup whose removal was made to fail: replaced by the
        # archive's next rewrite.
        NOTED.append("%s: %s stays" % (label, extra[0]))
    else:
        if extra:
            problems.append("%s: left in the store: %s" % (label, extra))
        if left:
            problems.append("%s: left in the temporary folder: %s" % (label, left))
    if problems or state == expected or {state.get(k) for k in touched} == {b""}:
        return problems
    # The same command without the fault must now do the whole job.
    again = case.zor(*args)
    if again.returncode != 0:
        return ["%s: the next try fails: %s" % (label, again.stderr.decode().strip())]
    state = case.state(repos)
    if state != expected:
        problems.append("%s: the next try stores %s" % (label, describe(state)))
    if case.stored_files() != reference_files:
        problems.append("%s: after the next try the store holds %s, not %s" %
                        (label, sorted(case.stored_files()), sorted(reference_files)))
    return problems


def reference_run(template, path, root):
    """A faultless run of the path: the calls it makes, the files it leaves."""
    name, args, repos, change = path
    reference = copy_case(template, root)
    report = os.path.join(reference.root, "report")
    out = reference.zor(*args, report=report)
    if out.returncode != 0 or reference.state(repos) != change(template.state(repos)):
        raise AssertionError("%s fails without a fault: %s" % (name, out.stderr.decode()))
    counts, _ = read_report(report)
    return counts, reference.stored_files()


def walk(scratch):
    template = make_template(os.path.join(scratch, "template"))
    with open(os.path.join(template.input, "suffix.txt"), "wb") as f:
        f.write(SUFFIX)
    template.files = template.stored_files()
    all_errnos = os.environ.get("ZOR_FAULT_WALK_ERRNOS") == "all"
    jobs = []
    serial = 0
    for path in PATHS:
        name, args, repos, change = path
        before = template.state(repos)
        serial += 1
        counts, files = reference_run(template, path, os.path.join(scratch, "ref%d" % serial))
        for kind in KINDS:
            for k in range(1, counts.get(kind, 0) + 1):
                errnos = ERRNOS if all_errnos else [ERRNOS[(k - 1) % len(ERRNOS)]]
                for error in errnos:
                    serial += 1
                    jobs.append((path, before, files, (kind, k, error),
                                 os.path.join(scratch, "case%d" % serial)))
    problems = []
    workers = min(4, os.cpu_count() or 1)
    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(check_case, template, *job) for job in jobs]
        for future, job in zip(futures, jobs):
            problems += future.result()
            shutil.rmtree(job[4], ignore_errors=True)
    for note in NOTED:
        print("noted: " + note)
    print("fault walk: %d paths, %d faulted runs in %.1f s, %d noted" %
          (len(PATHS), len(jobs), time.time() - started, len(NOTED)))
    return problems


def disk_full(scratch):
    if os.geteuid() != 0:
        print("SKIPPED: mounting a small tmpfs needs root")
        return None
    mount = os.path.join(scratch, "small")
    os.makedirs(mount)
    # Room for the fixture; the rest is filled before each command.
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount],
                      capture_output=True).returncode != 0:
        print("SKIPPED: tmpfs cannot be mounted here")
        return None
    started = time.time()
    problems = []
    try:
        template = make_template(os.path.join(scratch, "template"))
        with open(os.path.join(template.input, "suffix.txt"), "wb") as f:
            f.write(SUFFIX)
        template.files = template.stored_files()
        for serial, path in enumerate(PATHS):
            name, args, repos, change = path
            _, reference_files = reference_run(template, path,
                                               os.path.join(scratch, "ref%d" % serial))
            for filler in (0, 1):
                # The small file system holds the store and the temporary
                # folder; it is filled but for a little room, or all of it.
                for entry in os.listdir(mount):
                    shutil.rmtree(os.path.join(mount, entry))
                store = os.path.join(mount, "store")
                shutil.copytree(template.store, store)
                root = os.path.join(scratch, "full")
                shutil.rmtree(root, ignore_errors=True)
                shutil.copytree(template.root, root, ignore=shutil.ignore_patterns("store"))
                case = Case(root, store=store, tmp=os.path.join(mount, "tmp"))
                os.makedirs(case.tmp)
                with open(os.path.join(case.work, "ZOR.xml"), "w") as f:
                    f.write(configuration_for(case))
                before = case.state(repos)
                stat = os.statvfs(mount)
                free = stat.f_bavail * stat.f_frsize
                with open(os.path.join(mount, "filler"), "wb") as f:
                    f.write(b"\0" * max(0, free - (8192 if filler == 0 else 0)))
                out = case.zor(*args)
                os.remove(os.path.join(mount, "filler"))
                label = "%s on a full disk (%s)" % (name, "a little room" if filler == 0 else
                                                    "no room")
                problems += judge(case, path, before, out, label, False,
                                  template.files | reference_files, reference_files)
    finally:
        subprocess.run(["umount", "-l", mount])
    for note in NOTED:
        print("noted: " + note)
    print("full disk: %d paths, twice each, in %.1f s, %d noted" %
          (len(PATHS), time.time() - started, len(NOTED)))
    return problems


# Paths killed at random instants: what they rewrite.
KILLED = [
    ("folder archive rewrite", ["put", "ZF", "doc.txt", "../input/big.txt"], ["ZF"]),
    ("enciphered write-back", ["put", "CZ", "doc.txt", "../input/big.txt"], ["CZ"]),
    ("move", ["mv", "CZF", "C", "doc.txt", "--as", "moved.txt"], ["CZF", "C"]),
]


def kill(scratch):
    kills = int(os.environ.get("ZOR_FAULT_KILLS", "40"))
    template = make_template(os.path.join(scratch, "template"))
    big = content("big", 2 << 20)
    with open(os.path.join(template.input, "big.txt"), "wb") as f:
        f.write(big)
    problems = []
    seed = os.environ.get("ZOR_FAULT_SEED", str(random.randrange(1 << 30)))
    rng = random.Random(seed)
    print("kill instants drawn with ZOR_FAULT_SEED=%s" % seed)
    for name, args, repos in KILLED:
        case = copy_case(template, os.path.join(scratch, name.replace(" ", "-")))
        start = time.time()
        case.zor(*args)
        duration = time.time() - start
        # Start over from the template's content, then kill again and again,
        # each time at a random instant of the run.
        case = copy_case(template, os.path.join(scratch, name.replace(" ", "-") + "-killed"))
        before = case.state(repos)
        killed = 0
        for _ in range(kills):
            process = case.popen(*args)
            time.sleep(rng.uniform(0, duration * 1.2))
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                killed += 1
            process.wait()
            try:
                case.archives_open()
                state = case.state(repos)
            except (AssertionError, zipfile.BadZipFile) as error:
                problems.append("%s killed: store damaged: %s" % (name, error))
                break
            if name == "move":
                old = before[("CZF", "doc.txt")]
                places = [state.get(("CZF", "doc.txt")), state.get(("C", "moved.txt"))]
                if old not in places or any(p not in (None, old) for p in places):
                    problems.append("%s killed: the file is now %s" % (name, describe(state)))
                    break
                if places[0] is None:
                    # Moved: put it back for the next kill.
                    out = case.zor("mv", "C", "CZF", "moved.txt", "--as", "doc.txt")
                    if out.returncode != 0:
                        problems.append("%s: moving back fails: %s" % (name, out.stderr))
                        break
                elif places[1] is not None:
                    case.zor("rm", "C", "moved.txt")
            else:
                key = (repos[0], "doc.txt")
                if state.get(key) not in (before[key], big):
                    problems.append("%s killed: %s holds %d bytes, neither old nor new" %
                                    (name, key, len(state.get(key) or b"")))
                    break
        # A later run does the job and cleans what is its to clean.
        out = case.zor(*args)
        if out.returncode != 0:
            problems.append("%s: the run after %d kills fails: %s" %
                            (name, killed, out.stderr.decode().strip()))
        folders = tuple(REPOSITORIES[repo][0] + "/" for repo in repos)
        left = sorted(f for f in case.stored_files()
                      if f.startswith(folders) and f not in case_files_after(case, repos))
        if left:
            # Not listed, never read: a temporary is only ever renamed over
            # its target by the process that wrote it.
            print("%s: after %d kills and a clean run, %d temporaries of killed processes "
                  "stay beside the stored files, such as %s" % (name, killed, len(left), left[0]))
        left = case.temporary_leftovers()
        if left:
            problems.append("%s: %d files of killed processes stay in the temporary folder after "
                            "a later run, such as %s" % (name, len(left), left[0]))
        print("%s: %d runs, %d killed part-way" % (name, kills, killed))
    return problems


def case_files_after(case, repos):
    """The stored files a clean store of `repos` holds."""
    names = set()
    for repo in repos:
        folder, extras, archive = REPOSITORIES[repo]
        if archive:
            names.add(os.path.join(folder, repo + ".zip"))
            continue
        for name in case.listing(repo):
            suffix = "".join(".kik" if e == "Cipher" else ".zip" for e in extras)
            names.add(os.path.join(folder, name + suffix))
    return names


def main():
    global ZOR, INTERPOSER
    if len(sys.argv) != 4 or sys.argv[1] not in ("walk", "diskfull", "kill"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, ZOR, INTERPOSER = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    scratch = tempfile.mkdtemp(prefix="zor-faults.")
    try:
        problems = {"walk": walk, "diskfull": disk_full, "kill": kill}[mode](scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if problems is None:
        return 0
    for problem in problems:
        print("FAULT: " + problem)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
