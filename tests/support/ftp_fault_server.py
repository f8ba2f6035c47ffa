#!/usr/bin/env python3
"""The tests' FTP server (ftp_server.py, same arguments) with faulty files:
a download of one of the names below misbehaves as its name says, whatever
the file in the root holds (each must exist there).

  endless.bin   zeros for ever
  trickle.bin   one byte every 0.3 s, for ever
  cut.bin       100 KiB, then the transfer breaks off
  liar.bin      SIZE answers 10, the transfer brings 100 KiB
  huge.bin      SIZE answers 6 GiB, the transfer brings 100 KiB
  garbage.bin   RETR is answered with a line that is no FTP reply

Each session runs on a thread of its own, so a slow download holds no other.
"""
import errno
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ftp_server  # noqa: E402
from pyftpdlib.handlers import FTPHandler  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # noqa: E402


class FaultyFile:
    def __init__(self, name):
        self.name = name
        self.kind = os.path.basename(name)
        self.sent = 0
        self.closed = False

    def read(self, size=-1):
        size = 65536 if size is None or size < 0 else size
        if self.kind == "endless.bin":
            return b"\0" * size
        if self.kind == "trickle.bin":
            time.sleep(0.3)
            return b"x"
        if self.sent >= 100 * 1024:
            if self.kind == "cut.bin":
                raise OSError("the disk went away")
            return b""
        chunk = min(size, 100 * 1024 - self.sent)
        self.sent += chunk
        return b"y" * chunk

    def seek(self, *args):
        pass

    def close(self):
        self.closed = True


FAULTS = {"endless.bin", "trickle.bin", "cut.bin", "liar.bin", "huge.bin", "garbage.bin"}
ANNOUNCED = {"liar.bin": 10, "huge.bin": 6 << 30}


class FaultyFS(ftp_server.StyledFS):
    def open(self, filename, mode):
        if os.path.basename(filename) in FAULTS and "r" in mode:
            return FaultyFile(filename)
        return super().open(filename, mode)

    def getsize(self, path):
        name = os.path.basename(path)
        if name in ANNOUNCED:
            return ANNOUNCED[name]
        if name in FAULTS:
            # Answered 550: the client learns no size ahead.
            raise OSError(errno.ENOENT, "no size for this one")
        return super().getsize(path)


class FaultyHandler(FTPHandler):
    def ftp_RETR(self, file):
        if os.path.basename(file) == "garbage.bin":
            self.push(b"\x16\x03\x01 not a reply at all\r\n")
            return None
        return super().ftp_RETR(file)


ftp_server.StyledFS = FaultyFS
ftp_server.FTPHandler = FaultyHandler
ftp_server.FTPServer = ThreadedFTPServer

if __name__ == "__main__":
    ftp_server.main()
