#!/usr/bin/env python3
"""Peak memory of whole-file reads, write-backs, copies and moves of every
kind, local and distant.

usage: peak_memory.py ZOR_BINARY PEAK_HOST [--mib 256] [--bound-mib 32]
                      [--report-only]

Each stored kind (plain, zipped, enciphered, enciphered then zipped, zipped
then enciphered; plain and zipped over HTTP and FTP) holds a file of --mib
MiB. It is read in a process of its own through ZOR_GetContentEx (the host's
buffer left out), ZOR_WriteContentToDescriptor and ZOR_GetPath (peak_host,
which resets the peak before the call), and through `zor cat`. It is then
written back (opened, one byte appended, closed), copied and moved within its
repository through the exports (peak_host) and through `zor append`, `zor cp`
and `zor mv`. A `zor` figure is the peak of the command on the big file less
the peak of the same command on a one-byte file of the same repository. Every
figure must stay under --bound-mib (with --report-only, figures above it are
marked and the exit status stays 0). Servers listen on 127.0.0.1 only.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import end_to_end as e2e  # noqa: E402  (servers and configuration pieces)

COMPRESSION = '<ExtraOperation name="Compression">zip</ExtraOperation>'
CIPHER = '<ExtraOperation name="Cipher">AES</ExtraOperation>'
LOCAL = {"P": "", "Z": COMPRESSION, "C": CIPHER, "CZ": CIPHER + COMPRESSION,
         "ZC": COMPRESSION + CIPHER}


def distant_rule(scheme, port, login, operations):
    return e2e.distant_rule(scheme, port, login).replace(
        "<ExtraOperations></ExtraOperations>",
        "<ExtraOperations>%s</ExtraOperations>" % operations)


def zor_peak_kib(zor, work, words):
    """ru_maxrss (KiB) of a `zor` command with its output thrown away."""
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen([zor, "-C", work] + words, stdout=sink,
                                   stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        error = process.stderr.read().decode(errors="replace")
        process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("zor %s failed: %s" % (" ".join(words), error))
    return usage.ru_maxrss


def zor_commands(repository, name, local_file, one_byte, writes):
    """The `zor` columns' commands on file `name` of `repository` (`local_file`
    is its local source): label and words, or None where not measured."""
    distant = repository.startswith(("HTTP", "FTP"))
    commands = [("zor cat", ["cat", repository, name])]
    if writes:
        commands += [
            # Working copies of distant files are read-only: they are not
            # written back, only stored by an add.
            ("zor append", None if distant else ["append", repository, name, one_byte]),
            ("zor add", ["add", local_file, repository, "--as", "zor-added-" + name,
                         "--overwrite"]),
            ("zor cp", ["cp", repository, repository, name, "--as", "zor-copy-" + name,
                        "--overwrite"]),
            ("zor mv", ["mv", repository, repository, "zor-copy-" + name, "--as",
                        "zor-moved-" + name, "--overwrite"]),
        ]
    return commands


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zor")
    parser.add_argument("host")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--bound-mib", type=int, default=32)
    parser.add_argument("--report-only", action="store_true")
    parser.add_argument("--no-zor-writes", action="store_true",
                        help="measure the writes through the exports only")
    args = parser.parse_args()
    zor = os.path.abspath(args.zor)
    host = os.path.abspath(args.host)
    scratch = tempfile.mkdtemp(prefix="zor-peak-")
    servers = []
    failures = []
    try:
        work = scratch + "/work/"
        web, ftp_root = scratch + "/web/", scratch + "/ftp/"
        for folder in [work, web, ftp_root] + [scratch + "/" + r.lower() for r in LOCAL]:
            os.makedirs(folder, exist_ok=True)
        nginx, http_port = e2e.start_nginx(scratch + "/nginx", web)
        servers.append(nginx)
        ftp, ftp_port = e2e.start_ftp(scratch + "/ftpserver", ftp_root)
        servers.append(ftp)
        login = "<Login>%s</Login><Password>%s</Password>" % (e2e.FTP_USER, e2e.FTP_PASSWORD)
        repositories = [e2e.repository(name, e2e.local_rule(scratch + "/" + name.lower() + "/",
                                                            operations))
                        for name, operations in LOCAL.items()]
        repositories += [
            e2e.repository("HTTP", distant_rule("http", http_port, "", "")),
            e2e.repository("HTTPZ", distant_rule("http", http_port, "", COMPRESSION)),
            e2e.repository("FTP", distant_rule("ftp", ftp_port, login, "")),
            e2e.repository("FTPZ", distant_rule("ftp", ftp_port, login, COMPRESSION)),
        ]
        with open(work + "ZOR.xml", "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?><ZORConfiguration><ZOR>'
                      '<Log Enabled="No"/><Cipher><KeyFile>zor.key</KeyFile></Cipher></ZOR>'
                      "<VirtualRepositories>" +
                      e2e.repository("DEFAULT", e2e.local_rule(scratch + "/p/")) +
                      "".join(repositories) + "</VirtualRepositories></ZORConfiguration>")
        with open(work + "zor.key", "wb") as out:
            out.write(bytes.fromhex(e2e.KEY_HEX))
        os.chmod(work + "zor.key", 0o600)

        # Generated content: a short random block repeated, cheap to zip and
        # to encipher, and no page of it alike to the page before.
        big, tiny = scratch + "/big.bin", scratch + "/tiny.bin"
        block = os.urandom(4093)
        with open(big, "wb") as out:
            reps = (args.mib << 20) // len(block)
            for _ in range(0, reps, 256):
                out.write(block * min(256, reps - _))
            out.write(block[: (args.mib << 20) - reps * len(block)])
        with open(tiny, "wb") as out:
            out.write(b"x")
        for name in LOCAL:
            for source, stored in ((big, "big.bin"), (tiny, "tiny.bin")):
                e2e.run([zor, "-C", work, "add", source, name, "--as", stored, "--overwrite"],
                        stdout=subprocess.DEVNULL)
        for root in (web, ftp_root):
            for stored in ("big.bin", "tiny.bin"):
                shutil.copy(scratch + "/p/" + stored, root + stored)
                shutil.copy(scratch + "/z/" + stored + ".zip", root + stored + ".zip")

        one_byte = scratch + "/one.txt"
        with open(one_byte, "wb") as out:
            out.write(b"\n")
        size = os.path.getsize(big)
        bound = args.bound_mib * 1024
        # Export figures (peak_host mode and its new name), then zor figures.
        modes = [("GetContEx", "ex", None), ("stream", "stream", None), ("GetPath", "path", None),
                 ("writeback", "writeback", None), ("AddByPath", "add", big),
                 ("Copy", "copy", "copy.bin"), ("Move", "move", "moved.bin")]
        zor_writes = not args.no_zor_writes
        labels = [label for label, _, _ in modes] + [
            label for label, _ in zor_commands("", "", "", "", zor_writes)]
        print("peak memory above the baseline, KiB (bound %d), %d MiB files" %
              (bound, args.mib))
        print("%-6s" % "kind" + "".join(" %10s" % label for label in labels))
        for repository in list(LOCAL) + ["HTTP", "HTTPZ", "FTP", "FTPZ"]:
            figures = []
            for label, mode, new_name in modes:
                if mode == "writeback" and repository.startswith(("HTTP", "FTP")):
                    figures.append(None)  # read-only working copy: see zor_commands
                    continue
                # The move takes the copy the step before made.
                name = {"move": "copy.bin", "add": "added.bin"}.get(mode, "big.bin")
                command = [host, work, repository, name, mode] + ([new_name] if new_name else [])
                answer = subprocess.run(command, capture_output=True, text=True)
                words = answer.stdout.split()
                if answer.returncode != 0 or len(words) != 2:
                    failures.append("%s %s: exit %d %s" % (repository, label, answer.returncode,
                                                           answer.stderr.strip()))
                    figures.append(None)
                    continue
                if mode in ("ex", "stream") and int(words[1]) != size:
                    failures.append("%s %s: %s bytes, not %d" % (repository, label, words[1],
                                                                 size))
                figures.append(int(words[0]))
            for (label, big_words), (_, tiny_words) in zip(
                    zor_commands(repository, "big.bin", big, one_byte, zor_writes),
                    zor_commands(repository, "tiny.bin", tiny, one_byte, zor_writes)):
                if big_words is None:
                    figures.append(None)
                    continue
                try:
                    figures.append(zor_peak_kib(zor, work, big_words) -
                                   zor_peak_kib(zor, work, tiny_words))
                except RuntimeError as error:
                    failures.append("%s %s: %s" % (repository, label, error))
                    figures.append(None)
            print("%-6s" % repository + "".join(
                " %10s" % ("-" if f is None else str(f) + ("!" if f > bound else ""))
                for f in figures), flush=True)
            for label, figure in zip(labels, figures):
                if figure is not None and figure > bound:
                    failures.append("%s %s: %d KiB above the baseline" % (repository, label,
                                                                         figure))
    finally:
        for server in servers:
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures and not args.report_only else 0


if __name__ == "__main__":
    sys.exit(main())
