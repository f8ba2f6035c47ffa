#!/usr/bin/env python3
"""Peak memory above the process's baseline of reading, writing back,
storing, copying and moving a large file (1 GiB by default) of every stored
kind, local and over HTTP (nginx WebDAV) and FTP (pyftpdlib) on 127.0.0.1,
through the exports and through `zor`: the table of the test PeakMemory at a
size of your choosing, figures above the bound marked with "!".

Usage: bench/memory_peaks.py [--build build] [--mib 1024] [--bound-mib 32]

Needs the build's tests (zor_peak_host) as well as nginx and
python3-pyftpdlib; the scratch files (a few times --mib) go to the system's
temporary folder."""
import argparse
import os
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--bound-mib", type=int, default=32)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    zor = os.path.join(build, "tools/zor/zor")
    host = os.path.join(build, "tests/memory/zor_peak_host")
    for program in (zor, host):
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build the tree with its tests first")
    return subprocess.call([sys.executable, os.path.join(SOURCE, "tests/memory/peak_memory.py"),
                            zor, host, "--mib", str(args.mib), "--bound-mib",
                            str(args.bound_mib), "--report-only"])


if __name__ == "__main__":
    sys.exit(main())
