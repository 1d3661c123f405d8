#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is one input laid out the way its target reads it (see the comment
at the top of each target); a few per target reach every kind of step, so that
a short run starts from the interesting paths instead of finding them first.
Run it again after changing a target's input layout."""
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent


def u16(n):
    return struct.pack(">H", n)  # input.number(0xFFFF): two bytes, high first


def u32(n):
    return struct.pack(">I", n & 0xFFFFFFFF)


def run(data, wide=False):
    return (u16(len(data)) if wide else bytes([len(data)])) + data


def le32(n):
    return struct.pack("<i", n)


# ---- io: end, chunk, room, error, stream, then steps -------------------------------
def io_seeds():
    def head(end_error=None, chunk=None, room=None):
        h = b"\x00" if end_error is None else b"\x01" + bytes([end_error - 1])
        h += b"\x01" if chunk is None else b"\x00" + bytes([chunk - 1])
        h += b"\x00" if room is None else b"\x01" + u16(room)
        return h + b"\x05"

    read_line = b"\x00\x00\x0a\x01"          # read_until, size 10, newline
    read_small = b"\x00\x00\x03\x01"         # read_until, size 3
    read_big = b"\x00\x01" + u16(1024) + b"\x01"
    receive = lambda n: b"\x01\x00" + bytes([n])
    transmit = lambda t: b"\x02\x01" + run(t)
    transmit_str = lambda t: b"\x03\x01" + run(t)
    printf = lambda s: b"\x04" + run(b"a%%b%x ") + b"\x01" + run(s) + run(b"-") + u32(4294967295) + run(b"|") + u32(0x80000000) + run(b"\n")
    stream = b"hello\nworld, a longer line\n\nx"
    return {
        "lines": head() + run(stream, True) + read_line + read_line + read_small + read_line + read_line,
        "receive_short": head() + run(b"abcdefgh", True) + receive(4) + receive(8),
        "receive_error": head(end_error=7) + run(b"ab\ncd", True) + read_line + receive(3),
        "overlong": head() + run(b"y" * 1100 + b"\nz\n", True) + read_big + read_line + read_line,
        "writes": head(chunk=3) + run(b"", True) + transmit(b"one\n") + transmit_str(b"two\x00three") + printf(b"text"),
        "write_fails": head(chunk=2, room=9) + run(b"", True) + transmit(b"12345") + printf(b"") + transmit(b"67890"),
    }


# ---- strings: a selector byte per routine, then its arguments -----------------------------
def strings_seeds():
    t = lambda s: run(s)
    return {
        "compare": b"\x04" + t(b"abc") + t(b"abd") + b"\x04" + t(b"\x80") + t(b"\x01")
        + b"\x05" + t(b"ab\x00x") + t(b"ab\x00y") + b"\x04"
        + b"\x02" + t(b"\x80") + t(b"\x01") + b"\x01",
        "copy": b"\x06" + t(b"0123456789") + b"\x04" + b"\x07" + t(b"abcde") + t(b"12345\x00\x00\x00")
        + b"\x01" + t(b"overlapping") + b"\x04\x01" + b"\x00" + t(b"fill") + u32(0x141) + b"\x01",
        "search": b"\x08" + t(b"ab\xc8c") + b"\x02\xc8" + b"\x08" + t(b"abc") + b"\x00" + u32(0xFFFFFFFF)
        + b"\x09" + t(b"\xc8abc") + t(b"\xc8a"),
        "tokens": b"\x0a" + t(b",,one,,two,") + b"\x03" + (b"\x01" + t(b",")) * 4 + b"\x0a" + t(b"a b") + b"\x01\x00" + t(b""),
        "dup": b"\x0b" + t(b"") + b"\x0b" + t(b"a copy") + b"\x03" + t(b"len"),
    }


# ---- malloc: a selector byte per step --------------------------------------------------
def malloc_seeds():
    alloc = lambda n: b"\x07\x00\x04" + u16(n - 1)            # malloc of 1..1686 bytes
    edge = lambda i: b"\x07\x00\x00" + bytes([i])              # malloc of an edge size
    large = lambda n: b"\x07\x00\x01" + u16(n)                 # malloc of 1687 + n
    free = lambda i, inner=False: b"\x07\x01" + u16(i) + (b"\x00" + u16(5) if inner else b"\x01")
    calloc = lambda n, s: b"\x05" + b"\x01" + bytes([n]) + b"\x01" + u16(s)
    fill = b"".join(alloc(100) for _ in range(32))
    return {
        "fill_and_free": fill + b"".join(free(i) for i in range(0, 32, 3)) + alloc(100) + alloc(100),
        "sizes": b"".join(edge(i) for i in range(13)) + large(5000) + free(2, True) + free(0),
        "calloc": calloc(3, 70) + calloc(7, 300) + free(0) + calloc(1, 128),
        "double_free": alloc(10) + alloc(10) + b"\x01" + u16(0),
        "free_behind": alloc(300) + b"\x02" + u16(0) + u16(40),
        "refused": b"\x03\x00\x00" + alloc(5) + large(20),
        "free_null": alloc(1) + b"\x00",
        "malloc_zero": alloc(1) + b"\x07\x00\x02\x00",
        "malloc_huge": b"\x07\x00\x02\x01" + u16(100),
        "ffs": b"\x04" + u32(0x7FFFFFFF) + b"\x04" + u32(0xFFFFFFFF),
    }


# ---- stage: program, flags, write fd, room, chunk, then config and lines ------------------------
def stage_seeds():
    def wired(program, config, lines, write_choice=b"\x04", room=b"\x00", chunk=b"\x01", flags=0, cuts=b""):
        return (bytes([program, flags]) + write_choice + room + chunk + cuts + (run(config) if program != 2 else b"")
                + lines)

    lines = b"xcdy\nxcy\ncd\n\nc\nab\x00cd\n\x00\nafter\n"
    return {
        "lacks": wired(0, b"cd", lines),
        "contains": wired(1, b"cd", lines),
        "word_count": wired(2, b"", b" two  words\t\x80x\r\nthree more words\n"),
        "empty_pattern": wired(0, b"", b"a\nb\n\x00\n"),
        "overlong": wired(0, b"q", b"z" * 1023 + b"\n" + b"y" * 1030 + b"\nrest\n"),
        "no_marker": wired(1, b"x", b"x1\nx2", flags=4),
        "stop": wired(0, b"", b"", write_choice=b"\x00"),
        "full_output": wired(0, b"-", b"line one\nline two\nline three\n\x00\n", room=b"\x01", chunk=b"\x00\x02"),
        "raw": bytes([0, 1, 0, 0, 1]) + b"pat\n" + le32(1) + le32(8) + b"pattern\nother\n\x00\n",
        "short_pair": bytes([2, 1, 0, 0, 1]) + b"\x01\x00",
        # Lent in bulk, cut into reads at 3, 13 and 40 bytes of the channel.
        "lent_lacks": wired(0, b"cd", lines, flags=8, cuts=b"\x03" + u16(3) + u16(13) + u16(40)),
        "lent_contains": wired(1, b"cd", lines, flags=8, cuts=b"\x03" + u16(3) + u16(13) + u16(40)),
        "lent_word_count": wired(2, b"", b" two  words\t\x80x\r\nthree more words\n", flags=8,
                                 cuts=b"\x01" + u16(9)),
        "lent_overlong": wired(0, b"q", b"z" * 1023 + b"\n" + b"y" * 1030 + b"\nrest\n", flags=8,
                               cuts=b"\x01" + u16(1000)),
    }


# ---- decompress: kind, write size, [changes], then lines ---------------------------------------
def decompress_seeds():
    text = b"hello world\nhello world again\n\nx\x00y\n" + b"w" * 1023 + b"\nrepeat repeat repeat repeat\n"
    change = lambda at, value, kind: u16(at) + bytes([value, kind])
    # After the kind and the write size, compress's runs take a byte that
    # chooses its pauses: after every n-th line (n = byte % 6), never for 0.
    return {
        "round_trip": b"\x01\x01\x00" + text,
        "round_trip_groups_of_two": b"\x01\x01\x02" + text,
        "round_trip_lines_alone": b"\x01\x01\x01" + text,
        "round_trip_overlong": b"\x01\x00\x02\x03" + b"first\n" + b"v" * 1030 + b"\nlost\n",
        "round_trip_empty": b"\x01\x01\x00",
        "changed_byte": b"\x02\x01\x00" + b"\x00" + change(3, 0x41, 3) + b"\x00" * 12 + text,
        "changed_in_groups_of_three": b"\x02\x01\x03" + b"\x01" + change(9, 0x02, 3) + change(40, 0x33, 1)
        + b"\x00" * 8 + text,
        "changed_cut": b"\x02\x01\x01" + b"\x01" + change(20, 0, 2) + change(5, 0x0E, 1) + b"\x00" * 8 + text,
        "arbitrary": b"\x00\x01" + b"abc\n\x0e0\x0en\n+\n\x00\n",
        "arbitrary_grouped": b"\x00\x01" + b"\x0e2\n\x01\x02abc\n\x03\x01xyz\x03\n\x00\n",
        # What compress writes of "hello" twice: zstd groups.
        "arbitrary_zstd": b"\x00\x01" + b"\x0e3\n\x01\x02\x77\x28\xb5\x2f\xfd\x01\x58\x60\x01\x01hello\x02hello\x02\n"
        + b"\x02\x03\x77\x01\x02\x02\n\x00\n",
        "arbitrary_no_marker": b"\x00\x01" + b"line\nother",
    }


def main():
    for target, seeds in {"io": io_seeds(), "strings": strings_seeds(), "malloc": malloc_seeds(),
                          "stage": stage_seeds(), "decompress": decompress_seeds()}.items():
        folder = HERE / "corpus" / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
