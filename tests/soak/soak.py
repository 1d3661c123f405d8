#!/usr/bin/env python3
"""Load with nothing lost: sends a large varied stream through the four-stage
pipeline contains, lacks, compress, decompress under pipeline-host and checks
every line against a model of the pipeline.

Usage: soak.py BIN_DIR [MEGABYTES] [SEED]
"""
import os
import random
import subprocess
import sys
import tempfile
import time

KEEP = b"alpha"   # contains' pattern
DROP = b"omega"   # lacks' pattern
WORDS = [b"the", b"of", b"and", b"a", b"to", b"in", b"is", b"was", b"line",
         b"stream", b"stage", b"filter", b"pipe", b"alpha", b"omega", b"Alpha",
         b"alphabet", b"megaomega", b"\xc3\xa9t\xc3\xa9", b"\xff\xfe", b"\x80"]
LAST_LOG = b"Setting decompress to read from 12 and write to 1 (via 11)\n"


def make_line(rng):
    kind = rng.random()
    if kind < 0.01:  # the longest line a stage accepts
        body = bytes(rng.choice(range(1, 256)) for _ in range(1023 - len(KEEP)))
        return (KEEP + body).replace(b"\n", b"x")
    if kind < 0.03:  # raw bytes: everything but NUL and newline
        n = rng.randint(1, 300)
        return bytes(rng.choice(range(1, 256)) for _ in range(n)).replace(b"\n", b"y")
    if kind < 0.04:
        return b""  # empty lines carry nothing and are dropped
    words = [rng.choice(WORDS) for _ in range(rng.randint(1, 40))]
    line = b" ".join(words)
    if rng.random() < 0.2:
        line += b"\r"
    if rng.random() < 0.2:
        line = line.replace(b" ", b"\t", 3)
    return line[:1023]


def model(lines):
    return [l for l in lines if l and KEEP in l and DROP not in l]


def main():
    bin_dir = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261216
    rng = random.Random(seed)
    lines, size = [], 0
    while size < megabytes * 1e6:
        line = make_line(rng)
        lines.append(line)
        size += len(line) + 1

    dialogue = b"0\n2\n3\n4\n\n" + KEEP + b"\n" + DROP + b"\n"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input")
        with open(path, "wb") as f:
            f.write(dialogue)
            f.write(b"\n".join(lines) + b"\n")
            f.write(b"\0\n")
        start = time.monotonic()
        with open(path, "rb") as stdin:
            run = subprocess.run([os.path.join(bin_dir, "pipeline-host"), "--report"],
                                 stdin=stdin, capture_output=True, timeout=1800)
        seconds = time.monotonic() - start

    out = run.stdout
    at = out.find(LAST_LOG)
    failures = []
    if run.returncode != 0:
        failures.append(f"pipeline-host ended with {run.returncode}: {run.stderr.decode(errors='replace')}")
    if at < 0:
        failures.append("the manager's last log line is missing")
    else:
        got = out[at + len(LAST_LOG):]
        expected = b"".join(l + b"\n" for l in model(lines)) + b"\0\n"
        if got != expected:
            got_lines, want_lines = got.split(b"\n"), expected.split(b"\n")
            first = next((i for i, (g, w) in enumerate(zip(got_lines, want_lines)) if g != w),
                         min(len(got_lines), len(want_lines)))
            failures.append(f"output differs from the model at line {first}: "
                            f"{len(got_lines)} lines instead of {len(want_lines)}")
    kept = len(model(lines))
    print(f"soak: {size / 1e6:.1f} MB in {len(lines)} lines, {kept} kept, "
          f"{seconds:.1f} s through contains, lacks, compress, decompress")
    for f in failures:
        print("soak: FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
