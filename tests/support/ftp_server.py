#!/usr/bin/env python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1 with one user (and an
optional anonymous login) over a writable root. Binds a free port and writes
it to --port-file once it listens. --style picks the LIST layout: unix (the
library's own), msdos, os2 or mac. Each --extra-name is listed (NLST and LIST)
in every folder without existing, as a hostile server might."""
import argparse
import os
import stat
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def entries(fs, basedir, listing):
    for name in listing:
        try:
            st = fs.lstat(os.path.join(basedir, name))
        except OSError:
            continue
        yield name, st, stat.S_ISDIR(st.st_mode)


class StyledFS(AbstractedFS):
    style = "unix"
    extra_names = []

    def listdir(self, path):
        return super().listdir(path) + self.extra_names

    def format_list(self, basedir, listing, ignore_err=True):
        real = [name for name in listing if name not in self.extra_names]
        for name in listing:
            if name in self.extra_names:
                yield ("-rw-r--r--   1 owner    group           5 Jan 01 00:00 %s\r\n"
                       % name).encode("utf8")
        listing = real
        if self.style == "unix":
            yield from super().format_list(basedir, listing, ignore_err)
            return
        for name, st, isdir in entries(self, basedir, listing):
            t = time.localtime(st.st_mtime)
            if self.style == "msdos":
                hour = t.tm_hour % 12 or 12
                ampm = "AM" if t.tm_hour < 12 else "PM"
                size = "<DIR>         " if isdir else "%14d" % st.st_size
                line = "%s  %02d:%02d%s %s %s" % (
                    time.strftime("%m-%d-%y", t), hour, t.tm_min, ampm, size, name)
            elif self.style == "os2":
                line = "%12d %s %s   %s  %s" % (
                    0 if isdir else st.st_size, "          DIR" if isdir else "             ",
                    time.strftime("%m-%d-%y", t), time.strftime("%H:%M", t), name)
            else:  # mac: permissions, "folder" or a count, sizes, date, name
                if isdir:
                    line = "drwxrwxrwx               folder        0 %s %s" % (
                        time.strftime("%b %d %H:%M", t), name)
                else:
                    line = "-rw-r--r--    0   %9d %9d %s %s" % (
                        st.st_size, st.st_size, time.strftime("%b %d %H:%M", t), name)
            yield (line + "\r\n").encode("utf8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--style", default="unix", choices=["unix", "msdos", "os2", "mac"])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--extra-name", action="append", default=[])
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.anonymous:
        import warnings
        warnings.simplefilter("ignore")
        authorizer.add_anonymous(args.root, perm="elradfmwMT")
    StyledFS.style = args.style
    StyledFS.extra_names = args.extra_name
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = StyledFS
    handler.banner = "test server ready."
    # Refused logins are answered at once, not after pyftpdlib's 3 s delay.
    handler.auth_failed_timeout = 0.05
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(port))
    os.rename(temporary, args.port_file)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
