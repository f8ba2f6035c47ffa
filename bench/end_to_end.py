#!/usr/bin/env python3
"""Whole zor processes against the tools a user would otherwise pick, side by
side in one run: for each row the medians (hyperfine), the ratio and its goal.
Then, unless --no-in-process, the in-process benchmarks of the same rows.

Usage: bench/end_to_end.py [--build build] [--scratch DIR] [--mib 256]
                           [--copy-mib 64] [--files 100000] [--runs 5]
                           [--no-in-process] [--only WORD] [--repeat N]

Needs hyperfine, nginx, python3-pyftpdlib, curl, openssl and zip (see
scripts/install-deps.sh). Servers listen on 127.0.0.1 only and are stopped at
the end; the scratch folder is removed unless it was given."""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The distribution's interpreter carries python3-pyftpdlib.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
KEY_HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
IV_HEX = "0102030405060708090a0b0c0d0e0f10"
FTP_USER, FTP_PASSWORD = "bench", "bench-password"


def run(command, **kwargs):
    subprocess.run(command, check=True, **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def start_nginx(prefix, root):
    os.makedirs(prefix + "/temp", exist_ok=True)
    port = free_port()
    user = "user root;\n" if os.geteuid() == 0 else ""
    conf = f"""{user}daemon off;
master_process on;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/temp/body;
  proxy_temp_path {prefix}/temp/proxy;
  fastcgi_temp_path {prefix}/temp/fastcgi;
  uwsgi_temp_path {prefix}/temp/uwsgi;
  scgi_temp_path {prefix}/temp/scgi;
  client_max_body_size 0;
  sendfile on;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location / {{
      dav_methods PUT DELETE MKCOL;
      create_full_put_path on;
      dav_access user:rw group:rw all:r;
    }}
  }}
}}
"""
    with open(prefix + "/nginx.conf", "w") as out:
        out.write(conf)
    program = "/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else "nginx"
    process = subprocess.Popen(
        [program, "-c", prefix + "/nginx.conf", "-p", prefix + "/", "-e", prefix + "/error.log"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(port, process):
        sys.exit("nginx did not start")
    return process, port


def start_ftp(prefix, root):
    os.makedirs(prefix, exist_ok=True)
    port_file = prefix + "/port"
    process = subprocess.Popen(
        [SYSTEM_PYTHON, SOURCE + "/tests/support/ftp_server.py", "--root", root, "--user",
         FTP_USER, "--password", FTP_PASSWORD, "--port-file", port_file],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not os.path.exists(port_file):
        time.sleep(0.05)
    with open(port_file) as text:
        port = int(text.read().strip())
    if not wait_for_port(port, process):
        sys.exit("the FTP server did not start")
    return process, port


def write_data(path, mebibytes, text):
    """Reproducible content: CSV-like text (what zip is for) or incompressible bytes."""
    block_size = 1 << 20
    with open(path, "wb") as out:
        if text:
            line_count = 0
            block = bytearray()
            while len(block) < block_size * 4:
                block += b"%08d,sensor-%03d,%d.%03d,ok\n" % (
                    line_count, line_count % 997, line_count * 7 % 1000, line_count % 1000)
                line_count += 1
            for i in range(0, mebibytes, 4):
                out.write(bytes(block[: block_size * min(4, mebibytes - i)]))
                block = block[1:] + block[:1]
        else:
            seed = os.urandom(block_size)
            for i in range(mebibytes):
                out.write(seed[i:] + seed[:i])


def local_rule(folder, operations=""):
    return (f"<LocationRule><Address><Path>{folder}</Path></Address>"
            f"<ExtraOperations>{operations}</ExtraOperations></LocationRule>")


def distant_rule(scheme, port, login=""):
    return (f"<LocationRule><Address><Scheme>{scheme}</Scheme>"
            f"<Authority>127.0.0.1:{port}</Authority><URIPath>/</URIPath>{login}</Address>"
            "<ExtraOperations></ExtraOperations></LocationRule>")


def repository(name, *rules):
    return (f'<VirtualRepository name="{name}"><LocationRules>{"".join(rules)}'
            "</LocationRules></VirtualRepository>")


def hyperfine(commands, runs, prepare=None):
    """Median seconds of each command, all measured in one hyperfine run, and the
    mean processor time (user and system) of each."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        command = ["hyperfine", "-N", "--style", "none", "--output", "pipe", "--runs",
                   str(runs), "--warmup", "1", "--export-json", export.name]
        if prepare:
            command += ["--prepare", prepare]
        run(command + commands, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(export.name) as text:
            results = json.load(text)["results"]
            return ([result["median"] for result in results],
                    [result["user"] + result["system"] for result in results])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--scratch")
    parser.add_argument("--mib", type=int, default=256, help="size of the read rows' files")
    parser.add_argument("--copy-mib", type=int, default=64, help="size of the copied file")
    parser.add_argument("--files", type=int, default=100000, help="files of the listed folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-in-process", action="store_true")
    parser.add_argument("--only", help="run only the rows whose label holds this word")
    parser.add_argument("--repeat", type=int, default=1,
                        help="measure the table this many times in a row")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    zor = os.path.join(build, "tools/zor/zor")
    if not os.access(zor, os.X_OK):
        sys.exit(f"no zor at {zor}: build the tree first")
    scratch = os.path.abspath(args.scratch) if args.scratch else tempfile.mkdtemp(
        prefix="zor-end-to-end-")
    os.makedirs(scratch, exist_ok=True)
    servers = []
    try:
        work = scratch + "/work/"
        folders = {name: work + name + "/" for name in
                   ("plain", "zipped", "vault", "archive", "copy", "listing", "web", "ftp",
                    "upload", "tool")}
        for folder in folders.values():
            os.makedirs(folder, exist_ok=True)
        nginx, http_port = start_nginx(scratch + "/nginx", folders["web"])
        servers.append(nginx)
        ftp, ftp_port = start_ftp(scratch + "/ftpserver", folders["ftp"])
        servers.append(ftp)
        ftp_login = f"<Login>{FTP_USER}</Login><Password>{FTP_PASSWORD}</Password>"
        config = ('<?xml version="1.0" encoding="UTF-8"?><ZORConfiguration><ZOR>'
                  '<Log Enabled="No"/><Cipher><KeyFile>zor.key</KeyFile></Cipher></ZOR>'
                  "<VirtualRepositories>" +
                  repository("DEFAULT", local_rule(folders["plain"])) +
                  repository("ZIPPED", local_rule(
                      folders["zipped"], '<ExtraOperation name="Compression">zip</ExtraOperation>')) +
                  repository("VAULT", local_rule(
                      folders["vault"], '<ExtraOperation name="Cipher">AES</ExtraOperation>')) +
                  repository("ARCH", local_rule(
                      folders["archive"], '<ExtraOperation name="Compression">zip</ExtraOperation>')) +
                  repository("COPY", local_rule(folders["copy"])) +
                  repository("LISTING", local_rule(folders["listing"])) +
                  repository("HTTP", distant_rule("http", http_port)) +
                  repository("FTP", distant_rule("ftp", ftp_port, ftp_login)) +
                  "</VirtualRepositories></ZORConfiguration>")
        with open(work + "ZOR.xml", "w") as out:
            out.write(config)
        with open(work + "zor.key", "wb") as out:
            out.write(bytes.fromhex(KEY_HEX))
        os.chmod(work + "zor.key", 0o600)

        def z(*words):
            return " ".join([zor, "-C", work] + list(words))

        print(f"fixtures in {scratch} ...", flush=True)
        big = folders["plain"] + "big.bin"
        text = folders["tool"] + "big.csv"
        write_data(big, args.mib, text=False)
        write_data(text, args.mib, text=True)
        run([zor, "-C", work, "add", text, "ZIPPED", "--as", "big.csv", "--overwrite"])
        run([zor, "-C", work, "add", big, "VAULT", "--overwrite"])
        run(["openssl", "enc", "-aes-256-ctr", "-K", KEY_HEX, "-iv", IV_HEX, "-in", big, "-out",
             folders["tool"] + "big.ctr"])
        shutil.copy(big, folders["web"] + "big.bin")
        shutil.copy(big, folders["ftp"] + "big.bin")
        write_data(folders["plain"] + "copy.bin", args.copy_mib, text=False)
        with open(folders["plain"] + "hello.txt", "w") as out:
            out.write("hello\n")
        # A folder archive of 1000 entries of 4 KiB text, one copy for each side.
        entries = scratch + "/entries/"
        os.makedirs(entries, exist_ok=True)
        for i in range(1000):
            with open(entries + f"entry-{i:04d}.txt", "w") as out:
                out.write((f"entry {i:04d} line\n" * 300)[:4096])
        run(["zip", "-9", "-q", "-j", folders["archive"] + "ARCH.zip"] +
            [entries + f"entry-{i:04d}.txt" for i in range(1000)])
        shutil.copy(folders["archive"] + "ARCH.zip", folders["tool"] + "ARCH.zip")
        with open(folders["tool"] + "entry-0500.txt", "w") as out:
            out.write(("changed entry line\n" * 300)[:4096])
        for i in range(args.files):
            open(folders["listing"] + f"file-{i:06d}.txt", "w").close()
        install = scratch + "/installed"
        run(["cmake", "--install", build, "--prefix", install], stdout=subprocess.DEVNULL)
        installed_zor = install + "/bin/zor"

        unzip = (f"{SYSTEM_PYTHON} -c \"import shutil,sys,zipfile; "
                 f"shutil.copyfileobj(zipfile.ZipFile(sys.argv[1]).open(sys.argv[2]), "
                 f"sys.stdout.buffer, 1<<20)\" {folders['zipped']}big.csv.zip big.csv")
        ftp_url = f"ftp://{FTP_USER}:{FTP_PASSWORD}@127.0.0.1:{ftp_port}"
        mib = args.mib
        # label, zor command, tool label, tool command, goal (ratio at most)
        rows = [
            (f"cat of a plain file, {mib} MiB", z("cat DEFAULT big.bin"), "cat", f"cat {big}", 1.3),
            (f"cat of a zipped file, {mib} MiB", z("cat ZIPPED big.csv"), "Python zipfile", unzip,
             1.0),
            (f"cat of an enciphered file, {mib} MiB", z("cat VAULT big.bin"), "openssl enc -d",
             f"openssl enc -d -aes-256-ctr -K {KEY_HEX} -iv {IV_HEX} -in {folders['tool']}big.ctr",
             1.0),
            (f"cat over HTTP, {mib} MiB", z("cat HTTP big.bin"), "curl -o /dev/null",
             f"curl -s -o /dev/null http://127.0.0.1:{http_port}/big.bin", 1.1),
            (f"cat over FTP, {mib} MiB", z("cat FTP big.bin"), "curl -o /dev/null",
             f"curl -s -o /dev/null {ftp_url}/big.bin", 1.1),
            (f"download over HTTP, {mib} MiB", z("path HTTP big.bin"), "curl -o FILE",
             f"curl -s -o {folders['tool']}down-curl.bin http://127.0.0.1:{http_port}/big.bin",
             1.1),
            (f"download over FTP, {mib} MiB", z("path FTP big.bin"), "curl -o FILE",
             f"curl -s -o {folders['tool']}down-curl.bin {ftp_url}/big.bin", 1.1),
            (f"add over HTTP, {mib} MiB", z(f"add {big} HTTP --as up.bin --overwrite"), "curl -T",
             f"curl -s -T {big} http://127.0.0.1:{http_port}/up-curl.bin", 1.1),
            (f"add over FTP, {mib} MiB", z(f"add {big} FTP --as up.bin --overwrite"), "curl -T",
             f"curl -s -T {big} {ftp_url}/up-curl.bin", 1.1),
            ("put of one 4 KiB entry, 1000-entry folder archive",
             z(f"put ARCH entry-0500.txt {folders['tool']}entry-0500.txt"), "zip -9",
             f"zip -9 -q -j {folders['tool']}ARCH.zip {folders['tool']}entry-0500.txt", 1.0),
            (f"cp of {args.copy_mib} MiB between plain repositories",
             z("cp DEFAULT COPY copy.bin --overwrite"), "cp",
             f"cp {folders['plain']}copy.bin {folders['upload']}copy.bin", 1.1),
            (f"ls of a folder of {args.files} files", z("ls LISTING"), "ls -f",
             f"ls -f {folders['listing']}", 1.5),
            ("path of a plain file, build tree", z("path DEFAULT hello.txt"), "curl --version",
             "curl --version", 1.0),
            ("path of a plain file, installed",
             f"{installed_zor} -C {work} path DEFAULT hello.txt", "curl --version",
             "curl --version", 1.0),
        ]
        if args.only:
            rows = [row for row in rows if args.only in row[0]]
        for turn in range(args.repeat):
            again = f", run {turn + 1} of {args.repeat}" if args.repeat > 1 else ""
            print(f"\nwhole processes, medians of {args.runs} (hyperfine, output through a pipe)"
                  f"{again}")
            # The processor time moves less than the wall time on a loaded
            # machine: it is printed beside the ratio, which alone is judged.
            header = (f"{'path':<52} {'zor':>9} {'tool':>9}  {'tool name':<18} {'ratio':>6} "
                      f"{'goal':>6}        {'cpu zor/tool':>14}")
            print(header)
            print("-" * len(header))
            for label, zor_command, tool_name, tool_command, goal in rows:
                (zor_median, tool_median), (zor_cpu, tool_cpu) = hyperfine(
                    [zor_command, tool_command], args.runs)
                ratio = zor_median / tool_median
                mark = "met" if ratio <= goal else "NOT met"
                print(f"{label:<52} {zor_median * 1e3:7.1f}ms {tool_median * 1e3:7.1f}ms  "
                      f"{tool_name:<18} {ratio:6.2f} {goal:6.2f}  {mark:<7} "
                      f"{zor_cpu * 1e3:6.0f}/{tool_cpu * 1e3:.0f}ms", flush=True)

        if not args.no_in_process:
            print("\nthe same rows through the exports, in-process (bench/ programs)", flush=True)
            benches = [
                ("virtual_files_bench", []),
                ("repository_bench", [scratch + "/repository-bench", str(args.mib)]),
                ("transform_bench", [scratch + "/transform-bench", str(args.mib)]),
                ("distant_bench", [str(args.mib), "3"]),
            ]
            for name, bench_args in benches:
                print(f"\n== {name} {' '.join(bench_args)}", flush=True)
                run([os.path.join(build, "bench", name)] + bench_args)
    finally:
        for server in servers:
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
