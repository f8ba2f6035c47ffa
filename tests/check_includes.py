#!/usr/bin/env python3
"""Fails when a quoted #include in src/ points up between floors.

    check_includes.py SRC INCLUDE   check the tree; print the arrows between folders
    check_includes.py --self-test   check the checker on small trees of its own

A floor may include its own folder, the floors below it and the public header
folder (include/). The floors stand in one line, so an arrow to another folder
either goes down or up. Every source lives in a floor's folder, and every
quoted include names a header that exists there.
"""

import os
import re
import sys
import tempfile

# Top to bottom, as docs/architecture.md draws them.
FLOORS = [
    "interface",
    "accessor",
    "threads",
    "filemanager",
    "cache",
    "transform",
    "storage",
    "config",
    "platform",
]

# Arrows known to point the wrong way, each waiting for the change that
# removes it: (including file, included header), both relative to src/. An
# entry that no longer occurs fails the check, so that the list shrinks with
# the tree.
KNOWN_UPWARD = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")


def quoted_includes(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def check(src, public, known=KNOWN_UPWARD):
    """Answers (faults, arrows): faults as lines of text; arrows as
    (source floor, target floor, including file, header) across folders."""
    faults = []
    arrows = []
    seen_known = set()
    rank = {floor: position for position, floor in enumerate(FLOORS)}
    for folder, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            floor = relative.split("/")[0] if "/" in relative else None
            if floor not in rank:
                faults.append(f"{relative}: not in a floor's folder ({', '.join(FLOORS)})")
                continue
            for number, header in quoted_includes(path):
                where = f"{relative}:{number}: \"{header}\""
                if "/" not in header and os.path.isfile(os.path.join(public, header)):
                    continue
                target = header.split("/")[0] if "/" in header else floor
                resolved = header if "/" in header else f"{floor}/{header}"
                if target not in rank or not os.path.isfile(os.path.join(src, resolved)):
                    faults.append(f"{where}: no such header in src/ or the public headers")
                    continue
                if target == floor:
                    continue
                arrows.append((floor, target, relative, resolved))
                if rank[target] > rank[floor]:
                    continue
                if (relative, resolved) in known:
                    seen_known.add((relative, resolved))
                    continue
                faults.append(f"{where}: upward, {floor} may not use {target}")
    for relative, resolved in sorted(set(known) - seen_known):
        faults.append(f"{relative}: no longer includes \"{resolved}\": remove it from KNOWN_UPWARD")
    return faults, arrows


def report(arrows):
    rank = {floor: position for position, floor in enumerate(FLOORS)}
    pairs = sorted({(a, b) for a, b, _, _ in arrows}, key=lambda p: (rank[p[0]], rank[p[1]]))
    upward = [(a, b) for a, b in pairs if rank[b] < rank[a]]
    print(f"include lines between folders: {len(arrows)}")
    print(f"arrows between folders: {len(pairs)}, upward: {len(upward)}")
    for a, b in pairs:
        lines = sum(1 for x, y, _, _ in arrows if (x, y) == (a, b))
        mark = "  UPWARD" if (a, b) in upward else ""
        print(f"  {a} -> {b} ({lines}){mark}")


def self_test():
    """The checker on trees made for it: each case is (title, files, arrows
    listed as known, expected fault texts); no expected fault means the tree
    passes."""
    listed = {("config/K.h", "cache/C.h")}
    cases = [
        ("downward and own folder pass",
         {"threads/T.h": '#include "platform/P.h"\n#include "threads/U.h"\n#include "zor.h"\n',
          "threads/U.h": "", "platform/P.h": ""}, set(), []),
        ("upward fails",
         {"threads/T.cpp": '#include "accessor/A.h"\n', "accessor/A.h": ""}, set(),
         ["threads/T.cpp:1: \"accessor/A.h\": upward, threads may not use accessor"]),
        ("upward in a header fails, indented directive",
         {"platform/P.h": '  #  include "threads/T.h"\n', "threads/T.h": ""}, set(),
         ["platform/P.h:1: \"threads/T.h\": upward, platform may not use threads"]),
        ("unknown header fails",
         {"cache/C.cpp": '#include "cache/Missing.h"\n#include "nowhere/X.h"\n'}, set(),
         ["cache/C.cpp:1: \"cache/Missing.h\": no such header in src/ or the public headers",
          "cache/C.cpp:2: \"nowhere/X.h\": no such header in src/ or the public headers"]),
        ("a source outside the floors fails",
         {"extra/E.cpp": "", "Loose.cpp": ""}, set(),
         ["Loose.cpp: not in a floor's folder (" + ", ".join(FLOORS) + ")",
          "extra/E.cpp: not in a floor's folder (" + ", ".join(FLOORS) + ")"]),
        ("a listed arrow passes",
         {"config/K.h": '#include "cache/C.h"\n', "cache/C.h": ""}, listed, []),
        ("a listed arrow that is gone fails",
         {"cache/C.h": ""}, listed,
         ["config/K.h: no longer includes \"cache/C.h\": remove it from KNOWN_UPWARD"]),
    ]
    failed = 0
    for title, files, known, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "src")
            public = os.path.join(root, "include")
            os.makedirs(public)
            with open(os.path.join(public, "zor.h"), "w"):
                pass
            for relative, text in files.items():
                path = os.path.join(src, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as out:
                    out.write(text)
            faults, _ = check(src, public, known)
        if faults != expected:
            failed += 1
            print(f"FAIL {title}: got {faults}, expected {expected}")
    print("self-test " + ("failed" if failed else "passed"))
    return 1 if failed else 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    if len(arguments) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults, arrows = check(arguments[0], arguments[1])
    report(arrows)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
