#!/usr/bin/env python3
"""Writes text that nobody here wrote, for the benchmark's real-text figures:
the machine's own C headers and Python sources, a given number of bytes of
each, or every file of a kind once (--whole).

Files are taken in the byte order of their paths, so one machine always gives the same
bytes. Lines the line stream cannot carry (over 1023 bytes, or holding a NUL)
are left out, and so are empty lines, which every stage skips: what gzip gets
is then exactly what comes back out of decompress.

usage: real_text.py [--bytes-each N | --whole] [--kind c|python] OUTPUT   (both kinds by default)
"""

import argparse
import os

LINE_LIMIT = 1023
SOURCES = {"c": ("/usr/include", ".h"), "python": ("/usr/lib/python3", ".py")}


def files_under(root, suffix):
    """Every file below the folders named `root*` whose name ends in `suffix`,
    in the byte order of their whole paths."""
    parent, prefix = os.path.split(root)
    found = []
    for top in os.listdir(parent):
        if not top.startswith(prefix):
            continue
        for folder, _, names in os.walk(os.path.join(parent, top)):
            found += [os.path.join(folder, n) for n in names if n.endswith(suffix)]
    return sorted(found, key=os.fsencode)


def lines_of(paths, size):
    """The lines of `paths` in turn, about `size` bytes of them; the files
    come round again when they hold too little. With `size` None, every file
    once."""
    taken = 0
    while True:
        before = taken
        for path in paths:
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            for line in data.split(b"\n"):
                if not line or len(line) > LINE_LIMIT or b"\0" in line:
                    continue
                yield line + b"\n"
                taken += len(line) + 1
                if size is not None and taken >= size:
                    return
        if size is None or taken == before:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes-each", type=int, default=4 << 20)
    parser.add_argument("--whole", action="store_true", help="every file of each kind once, whatever its size")
    parser.add_argument("--kind", choices=sorted(SOURCES))
    parser.add_argument("output")
    args = parser.parse_args()
    kinds = [args.kind] if args.kind else ["c", "python"]
    with open(args.output, "wb") as out:
        for root, suffix in (SOURCES[k] for k in kinds):
            for line in lines_of(files_under(root, suffix), None if args.whole else args.bytes_each):
                out.write(line)


if __name__ == "__main__":
    main()
