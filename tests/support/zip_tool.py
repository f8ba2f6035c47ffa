#!/usr/bin/env python3
"""An archive reader and writer independent of the library, for the tests.

  zip_tool.py make ARCHIVE ENTRY=FILE ...   write ARCHIVE holding each FILE as ENTRY
  zip_tool.py list ARCHIVE                  print the entry names, one a line
  zip_tool.py cat ARCHIVE ENTRY OUT         write the bytes of ENTRY to OUT
"""
import sys
import zipfile


def main(argv):
    command, archive = argv[1], argv[2]
    if command == "make":
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
            for spec in argv[3:]:
                entry, source = spec.split("=", 1)
                if entry.endswith("/"):
                    out.writestr(entry, b"")
                else:
                    out.write(source, entry)
    elif command == "list":
        with zipfile.ZipFile(archive) as source:
            for name in source.namelist():
                print(name)
    elif command == "cat":
        with zipfile.ZipFile(archive) as source, open(argv[4], "wb") as out:
            out.write(source.read(argv[3]))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
