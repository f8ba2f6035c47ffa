#!/usr/bin/env python3
"""The tests' FTP server (ftp_server.py, same arguments) taking "\\" for a
folder separator in the paths clients send, as FTP servers on the hosts' own
platform do: "sub\\a.txt" names a.txt in the folder sub."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ftp_server  # noqa: E402


class BackslashFS(ftp_server.StyledFS):
    def ftpnorm(self, ftppath):
        return super().ftpnorm(ftppath.replace("\\", "/"))


ftp_server.StyledFS = BackslashFS

if __name__ == "__main__":
    ftp_server.main()
