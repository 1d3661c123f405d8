#!/usr/bin/env python3
"""The benchmark suite: runs every measurement and prints one table.

Started by bench/run, which builds the system and the suite's own programs
first. Not part of the tests: it asserts nothing, it prints figures, and it
writes the table with the machine it ran on to docs/benchmarks.md.

Every time is the median of several runs. A stage waits 2 seconds after its
descriptor pair before it reads its first line; that fixed wait is taken off
every time of a run that includes one, so a rate is bytes over work time.
"""

import argparse
import contextlib
import datetime
import fcntl
import os
import platform
import re
import resource
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time
from typing import NamedTuple

WIRING_WAIT = 2.0
MARKER = b"\0\n"
CHANNEL = {"contains": 0, "word-count": 1, "lacks": 2, "compress": 3, "decompress": 4}
TAKES_CONFIG = {"contains", "lacks"}
# Patterns that keep some lines and drop others: " the " is in most lines,
# "river" in few.
PATTERN = {"lacks": " the ", "contains": "river"}
NATIVE = {"lacks": ["grep", "-vF", " the "], "contains": ["grep", "-F", "river"], "word-count": ["wc", "-w"]}
# The four-stage pipeline and its configuration answers.
PIPELINE_ANSWERS = b"0\n2\n3\n4\n\nthe\nriver\n"
FIRST_STAGE_ANSWERS = b"0\n\nthe\n"
COPY_CHUNK = 1 << 20
# Input lengths of the traced runs that count instructions per byte.
TRACE_BYTES = (8192, 32768)
# pipeline-host's option for one run, where a large file would split.
ONE_RUN = ("--jobs", "1")
# The two 32-bit copy programs of bench/src/copy.cpp in a pipeline, by what
# the second does besides copying.
COPIES = {
    "only copy": "copy | copy: two 32-bit programs that only copy the text, 64 KiB reads and whole writes",
    "find every newline": "copy | copy lines: the same, the second also finding every newline (memchr)",
}


# ---- Running things ---------------------------------------------------------------

def median_time(runs, action):
    times = [action() for _ in range(runs)]
    return statistics.median(times)


def high_fd(fd):
    """The same open file at 100 or above, the original closed: the numbers
    0 to 12 are the programs' arrangement."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 100)
    os.close(fd)
    return high


def copy_into(fd, path, tail=b""):
    with open(path, "rb") as f:
        while True:
            chunk = f.read(COPY_CHUNK)
            if not chunk:
                break
            view = memoryview(chunk)
            while view:
                view = view[os.write(fd, view):]
    view = memoryview(tail)
    while view:
        view = view[os.write(fd, view):]


def run_stage(bin_dir, program, data, on_channel, out_path, config="", run_under=()):
    """Runs one stage with the host's descriptor arrangement: 0, 1, 2 and a
    pipe per channel (write end 2i+3, read end 2i+4). Its control channel gets
    its configuration and the pair (write 1, read 0 or its own channel); on a
    channel the data and the marker follow, else descriptor 0 is `data`, which
    ends with the marker. `run_under` is a command that runs the program (the
    emulator with a trace, say). Returns the wall time of the whole run."""
    index = CHANNEL[program]
    pipes = [tuple(high_fd(e) for e in os.pipe()) for _ in range(5)]
    own_read = 2 * index + 4
    message = (config.encode() + b"\n" if program in TAKES_CONFIG else b"")
    message += struct.pack("<ii", 1, own_read if on_channel else 0)
    stdin = high_fd(os.open(os.devnull if on_channel else data, os.O_RDONLY))
    stdout = high_fd(os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    path = os.path.join(bin_dir, program)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(stdin, 0)
            os.dup2(stdout, 1)
            for i, (r, w) in enumerate(pipes):
                # As pipeline-host does, a stage gets no writing end of its
                # own channel, so it sees the end of its input.
                if i != index:
                    os.dup2(w, 2 * i + 3)
                os.dup2(r, 2 * i + 4)
            argv = list(run_under) + [path]
            os.execve(argv[0], argv, {})
        finally:
            os._exit(127)
    os.close(stdin)
    os.close(stdout)
    for i, (r, w) in enumerate(pipes):
        os.close(r)
        if i != index:
            os.close(w)
    feed = pipes[index][1]
    try:
        os.write(feed, message)
        if on_channel:
            copy_into(feed, data, MARKER)
    except BrokenPipeError:
        pass
    os.close(feed)
    _, status = os.waitpid(pid, 0)
    took = time.perf_counter() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise RuntimeError(f"{program} ended with status {status}")
    return took


def take_turns(runs, first, second):
    """Runs `first` and `second` in turn, `runs` times each, so that both meet
    the same load on a shared machine; the figures of each, in order."""
    a, b = [], []
    for _ in range(runs):
        a.append(first())
        b.append(second())
    return a, b


def medians(a, b):
    """The median of each list of figures, and the median of the ratios a/b
    taken pair by pair."""
    ratios = [x / y for x, y in zip(a, b)]
    return statistics.median(a), statistics.median(b), statistics.median(ratios)


def paired(runs, first, second):
    """`first` and `second` in turn (take_turns): the median time of each and
    the median of the ratios first/second taken pair by pair."""
    return medians(*take_turns(runs, first, second))


class Timing(NamedTuple):
    wall: float
    processor: float  # user and system time of the whole process tree


def run_timed(argv, data, out_path, through_pipe=False, shell=False, env=None):
    """The Timing of `argv` with `data` on descriptor 0 (from the file, or
    written into a pipe) and descriptor 1 into `out_path`; `env` adds to the
    environment. The processor time counts every process of the command that
    was waited for, which is each of them: the shell waits for its pipeline,
    pipeline-host for its programs."""
    environment = dict(os.environ, **env) if env else None
    with open(out_path, "wb") as out:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        if through_pipe:
            p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out, shell=shell, env=environment)
            try:
                copy_into(p.stdin.fileno(), data)
            except BrokenPipeError:
                pass
            p.stdin.close()
            p.wait()
        else:
            with open(data, "rb") as inp:
                subprocess.run(argv, stdin=inp, stdout=out, shell=shell, check=False, env=environment)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return Timing(wall, used)


def run_command(argv, data, out_path, through_pipe=False, shell=False, env=None):
    """Wall time of `argv`, run as run_timed runs it."""
    return run_timed(argv, data, out_path, through_pipe, shell, env).wall


@contextlib.contextmanager
def held_to(processors):
    """This process, and so every command it starts, held to `processors`
    (as `taskset -c` holds a command) for the length of the block."""
    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, processors)
    try:
        yield
    finally:
        os.sched_setaffinity(0, everywhere)


class Way:
    """One way for pipeline-host to run the 32-bit programs. `env` is what
    pipeline-host is given; `prefix` starts a 32-bit reference program the
    same way, so that every ratio compares programs run alike."""

    def __init__(self, name, env, prefix):
        self.name, self.env, self.prefix = name, env, prefix

    def argv(self, program, *args):
        return [*self.prefix, program, *args]

    def shell(self, program, *args):
        return " ".join(shlex.quote(a) for a in self.argv(program, *args))


def cell(text):
    """Text for a table cell: a bar would end the cell."""
    return text.replace("|", "\\|")


def format_figure(figure, unit):
    if unit == "bytes":
        return f"{figure:,.0f} {unit}"
    if unit == "calls":
        return f"{figure:.3f} {unit}"
    return f"{figure:,.2f} {unit}"


def in_parts(parts):
    """How a run went, from its number of parts."""
    return "one run" if parts == 1 else f"{parts} parts"


def mb_per_s(size, seconds):
    return size / seconds / 1e6 if seconds > 0 else float("inf")


# ---- The suite ---------------------------------------------------------------------

class Suite:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(args.build, "bin")
        self.tools = args.tools
        self.work = args.work
        self.rows = []        # (section, what, figure, unit, subject, ratio)
        self.qemu = shutil.which("qemu-i386-static")
        # As this machine runs them (the kernel, or a binfmt_misc handler),
        # and through the emulator that pipeline-host starts itself.
        self.ways = [Way("as this machine runs them", {}, []),
                     Way("through the emulator (PIPELINE_HOST_EMULATE=1)", {"PIPELINE_HOST_EMULATE": "1"},
                         [self.qemu])]
        self.targets = []     # (target, measured, met)
        self.notes = []
        self.symbols_made = False

    def path(self, name):
        return os.path.join(self.work, name)

    def tool(self, name):
        return os.path.join(self.tools, name)

    def say(self, text):
        print(text, file=sys.stderr, flush=True)

    def row(self, section, what, figure, unit, subject="", ratio=None):
        """One figure; `ratio`, when given, is `subject`'s figure divided by
        this row's."""
        self.rows.append((section, what, figure, unit, subject, ratio))
        r = "" if ratio is None else f"   ({subject} / this = {ratio:.2f})"
        self.say(f"  {what}: {format_figure(figure, unit)}{r}")

    def target(self, text, measured, met):
        """A target and what was measured; `met` None where this machine cannot
        judge it."""
        self.targets.append((text, measured, met))

    def check_output(self, what, got_path, expected_path, strip=b""):
        with open(got_path, "rb") as f:
            got = f.read()
        with open(expected_path, "rb") as f:
            expected = f.read()
        if strip and got.endswith(strip):
            got = got[: -len(strip)]
        if got != expected:
            self.notes.append(f"OUTPUT MISMATCH: {what} ({len(got)} bytes against {len(expected)})")
            self.say(f"  !! output of {what} differs from the reference")

    # ---- Data --------------------------------------------------------------------

    def make_data(self):
        corpus = self.path("corpus.txt")
        if not os.path.exists(corpus) or os.path.getsize(corpus) < self.args.corpus_bytes:
            self.say(f"making the corpus ({self.args.corpus_bytes} bytes, fixed seed)")
            subprocess.run([sys.executable, os.path.join(self.args.bench_dir, "make_corpus.py"),
                            "--bytes", str(self.args.corpus_bytes), corpus], check=True)
        self.corpus = corpus
        self.corpus_size = os.path.getsize(corpus)
        # The per-byte runs take about 3 microseconds a byte here, so they
        # read a slice of whole lines from the corpus's start.
        with open(corpus, "rb") as f:
            head = f.read(self.args.slice_bytes)
        head = head[: head.rindex(b"\n") + 1]
        self.slice = self.path("slice.txt")
        with open(self.slice, "wb") as f:
            f.write(head)
        self.slice_marked = self.path("slice-marked.txt")
        with open(self.slice_marked, "wb") as f:
            f.write(head + MARKER)
        self.slice_size = len(head)

    # ---- Instructions per byte --------------------------------------------------------

    def traced_total(self, start):
        """Guest instructions of a whole run, counted from the emulator's trace;
        `start(prefix)` runs the program under `prefix`."""
        fifo = self.path("trace.fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        counter = subprocess.Popen([self.tool("trace_count"), "-", fifo], stdout=subprocess.PIPE, text=True)
        start([self.qemu, "-d", "in_asm,exec,nochain", "-D", fifo])
        out, _ = counter.communicate()
        os.unlink(fifo)
        return int(out.split("=")[1])

    def instructions_per_byte(self, start_with):
        """Instructions per byte of input in the steady state: the difference
        between runs on two lengths of input, so start-up does not count.
        `start_with(data_path, prefix)` runs the program on a file of lines."""
        counts = []
        for size in TRACE_BYTES:
            data = self.path(f"trace-{size}.txt")
            with open(self.slice, "rb") as f:
                head = f.read(size)
            head = head[: head.rindex(b"\n") + 1]
            with open(data, "wb") as f:
                f.write(head)
            counts.append((len(head), self.traced_total(lambda prefix: start_with(data, prefix))))
        (b0, i0), (b1, i1) = counts
        return (i1 - i0) / (b1 - b0)

    def with_marker(self, data):
        marked = data + ".marked"
        with open(data, "rb") as f, open(marked, "wb") as out:
            out.write(f.read() + MARKER)
        return marked

    # ---- Stages on descriptor 0 ------------------------------------------------------

    def stages_on_input(self):
        self.say(f"stages reading descriptor 0, {self.slice_size} bytes")
        runs = self.args.runs
        self.per_byte = {}
        for program in ("lacks", "contains", "word-count"):
            pattern = PATTERN.get(program, "")
            ref_out = self.path(f"ref-per-byte-{program}.out")
            ref_argv = [self.tool("reference"), "per-byte", program, pattern]
            stage_out = self.path(f"stage-input-{program}.out")
            # The two take turns, so that a slow spell of the machine's
            # falls on both: the figures are a second or so of system calls.
            t_ref, t_stage, _ = paired(max(runs, 5), lambda: run_command(ref_argv, self.slice_marked, ref_out),
                                       lambda: run_stage(self.bin, program, self.slice_marked, False, stage_out,
                                                         pattern))
            t_stage -= WIRING_WAIT
            self.check_output(f"{program} on descriptor 0", stage_out, ref_out, MARKER)
            native_out = self.path(f"native-{program}.out")
            t_native = median_time(runs, lambda: run_command(NATIVE[program], self.corpus, native_out))
            rate_stage = mb_per_s(self.slice_size, t_stage)
            rate_ref = mb_per_s(self.slice_size, t_ref)
            rate_native = mb_per_s(self.corpus_size, t_native)
            self.per_byte[program] = rate_ref
            sec = "Stage alone on descriptor 0"
            self.row(sec, f"{program} (stage)", rate_stage, "MB/s")
            self.row(sec, f"{program}: per-byte limit (one read(2) per byte)", rate_ref, "MB/s",
                     "stage", rate_stage / rate_ref)
            self.row(sec, f"{program}: {' '.join(NATIVE[program][:2])} (native)", rate_native, "MB/s",
                     "stage", rate_stage / rate_native)
            self.target(f"{program} on descriptor 0 at least 0.9 x the per-byte limit",
                        f"{rate_stage / rate_ref:.2f} x", rate_stage / rate_ref >= 0.9)
            if self.qemu is None:
                continue
            scratch = self.path("traced.out")
            stage_ipb = self.instructions_per_byte(lambda data, prefix: run_stage(
                self.bin, program, self.with_marker(data), False, scratch, pattern, prefix))
            ref_ipb = self.instructions_per_byte(lambda data, prefix: run_command(
                prefix + ref_argv, self.with_marker(data), scratch))
            self.row(sec, f"{program} (stage): instructions per byte", stage_ipb, "instr")
            self.row(sec, f"{program}: per-byte limit, instructions per byte", ref_ipb, "instr")
            self.row(sec, f"{program}: the stage's instructions per byte beyond the per-byte limit's",
                     stage_ipb - ref_ipb, "instr")

    # ---- Stages on their own channel ------------------------------------------------

    def stages_on_channel(self):
        self.say(f"stages reading their own channel, {self.corpus_size} bytes")
        runs = self.args.runs
        for program in ("lacks", "contains", "word-count"):
            pattern = PATTERN.get(program, "")
            ref_out = self.path(f"ref-buffered-{program}.out")
            ref_argv = [self.tool("reference"), "buffered", program, pattern]
            t_ref = median_time(runs, lambda: run_command(ref_argv, self.corpus, ref_out, through_pipe=True))
            stage_out = self.path(f"stage-channel-{program}.out")
            t_stage = median_time(runs, lambda: run_stage(self.bin, program, self.corpus, True,
                                                           stage_out, pattern)) - WIRING_WAIT
            self.check_output(f"{program} on its channel", stage_out, ref_out, MARKER)
            rate_stage = mb_per_s(self.corpus_size, t_stage)
            rate_ref = mb_per_s(self.corpus_size, t_ref)
            rate_limit = self.per_byte[program]
            sec = "Stage on its own channel (a later stage)"
            self.row(sec, f"{program} (stage, read-ahead)", rate_stage, "MB/s")
            self.row(sec, f"{program}: per-byte limit (as above)", rate_limit, "MB/s", "stage",
                     rate_stage / rate_limit)
            self.row(sec, f"{program}: own loop over a 64 KiB buffer", rate_ref, "MB/s", "stage",
                     rate_stage / rate_ref)
            if self.qemu is not None:
                scratch = self.path("traced.out")
                stage_ipb = self.instructions_per_byte(lambda data, prefix: run_stage(
                    self.bin, program, data, True, scratch, pattern, prefix))
                ref_ipb = self.instructions_per_byte(lambda data, prefix: run_command(
                    prefix + ref_argv, data, scratch, through_pipe=True))
                self.row(sec, f"{program} (stage): instructions per byte", stage_ipb, "instr")
                self.row(sec, f"{program}: 64 KiB buffer loop, instructions per byte", ref_ipb, "instr")
            self.target(f"{program} on its channel at least 10 x the per-byte limit",
                        f"{rate_stage / rate_limit:.1f} x", rate_stage / rate_limit >= 10)
            self.target(f"{program} on its channel at least 0.5 x the 64 KiB buffer loop",
                        f"{rate_stage / rate_ref:.2f} x", rate_stage / rate_ref >= 0.5)

    # ---- The four-stage pipeline ---------------------------------------------------

    def host_run(self, answers, out_path):
        data = self.path("host-input.txt")
        with open(data, "wb") as f:
            f.write(answers)
            with open(self.slice, "rb") as s:
                f.write(s.read())
            f.write(MARKER)
        return run_command([os.path.join(self.bin, "pipeline-host")], data, out_path)

    def pipeline(self):
        self.say(f"the pipeline contains | lacks | compress | decompress, {self.slice_size} bytes")
        # Five programs share the machine's cores here, so a pipeline's time
        # varies more than a single program's: more runs.
        runs = max(self.args.runs, 5)
        out4 = self.path("pipeline.out")
        t4 = median_time(runs, lambda: self.host_run(PIPELINE_ANSWERS, out4)) - WIRING_WAIT
        out1 = self.path("first-stage.out")
        t1 = median_time(runs, lambda: self.host_run(FIRST_STAGE_ANSWERS, out1)) - WIRING_WAIT
        expected = self.path("pipeline-expected.out")
        with open(self.slice, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
        with open(expected, "wb") as f:
            f.write(b"".join(l + b"\n" for l in lines if b"the" in l and b"river" not in l))
        with open(out4, "rb") as f:
            got = f.read()
        with open(expected, "rb") as f:
            want = f.read()
        if not got.endswith(want + MARKER):
            self.notes.append("OUTPUT MISMATCH: the four-stage pipeline")
            self.say("  !! the pipeline's output is not the expected lines")
        shell = "grep -F the | grep -vF river | gzip -6 | gunzip"
        t_native = median_time(runs, lambda: run_command(shell, self.corpus, self.path("native-pipeline.out"),
                                                         shell=True))
        r4 = mb_per_s(self.slice_size, t4)
        r1 = mb_per_s(self.slice_size, t1)
        rn = mb_per_s(self.corpus_size, t_native)
        sec = "Four-stage pipeline under pipeline-host"
        self.row(sec, "contains | lacks | compress | decompress", r4, "MB/s")
        self.row(sec, "its first stage alone (contains)", r1, "MB/s", "pipeline", r4 / r1)
        self.row(sec, shell + " (native)", rn, "MB/s", "pipeline", r4 / rn)
        self.target("four-stage pipeline at least 0.8 x its first stage alone", f"{r4 / r1:.2f} x", r4 / r1 >= 0.8)

    # ---- pipeline-host as a filter -------------------------------------------------

    def filter(self):
        self.say(f"pipeline-host 'contains the' 'lacks river' as a filter, {self.corpus_size} bytes")
        runs = max(self.args.runs, 3)
        host = os.path.join(self.bin, "pipeline-host")
        out = self.path("filter.out")
        # A filter run's stages end their pause once the manager has wired
        # them: no fixed wait to take off.
        # One run: the corpus is large enough to split into parts, whose
        # figures are the section parts'.
        t_filter = median_time(runs, lambda: run_command([host, *ONE_RUN, "contains the", "lacks river"],
                                                         self.corpus, out))
        native = "grep -F the | grep -vF river"
        native_out = self.path("filter-native.out")
        t_native = median_time(runs, lambda: run_command(native, self.corpus, native_out, shell=True))
        # The corpus has no empty lines, so the two outputs agree byte for byte.
        self.check_output("pipeline-host as a filter", out, native_out)
        ref_argv = [self.tool("reference"), "buffered", "contains", "the"]
        ref_out = self.path("filter-ref.out")
        t_ref = median_time(runs, lambda: run_command(ref_argv, self.corpus, ref_out, through_pipe=True))
        # The same pipeline typed: descriptor 0 read one byte per call, so
        # it runs on the slice.
        typed_answers = b"0\n2\n\nthe\nriver\n"
        typed_out = self.path("filter-typed.out")
        t_typed = median_time(runs, lambda: self.host_run(typed_answers, typed_out)) - WIRING_WAIT
        r_filter = mb_per_s(self.corpus_size, t_filter)
        r_ref = mb_per_s(self.corpus_size, t_ref)
        r_typed = mb_per_s(self.slice_size, t_typed)
        r_native = mb_per_s(self.corpus_size, t_native)
        sec = "pipeline-host as a filter"
        self.row(sec, "pipeline-host --jobs 1 'contains the' 'lacks river' < corpus (one run)", r_filter, "MB/s")
        self.row(sec, "contains the: own loop over a 64 KiB buffer (the first stage's work)", r_ref, "MB/s",
                 "filter", r_filter / r_ref)
        self.row(sec, "the same pipeline typed (descriptor 0 one byte per call)", r_typed, "MB/s", "filter",
                 r_filter / r_typed)
        self.row(sec, native + " (native)", r_native, "MB/s", "filter", r_filter / r_native)
        self.target("filter at least 0.5 x the 64 KiB buffer loop doing the first stage's work",
                    f"{r_filter / r_ref:.2f} x", r_filter / r_ref >= 0.5)
        self.target("filter at least 20 x the same pipeline typed", f"{r_filter / r_typed:.1f} x",
                    r_filter / r_typed >= 20)
        self.headers_filter()

    def headers_filter(self):
        """About 100 MB of real text through two filters as one run, against
        the least two 32-bit programs can do with it: two that only copy it
        through a pipe, and two of which the second also finds every newline.
        Both ways of running the programs."""
        text = self.real_text(f"headers-{self.args.headers_bytes}.txt", self.args.headers_bytes, "c")
        size = os.path.getsize(text)
        self.say(f"pipeline-host 'contains static' 'lacks inline' over {size} bytes of headers")
        # Runs of a tenth of a second on a shared machine: many pairs.
        runs = max(self.args.runs, 15)
        host = os.path.join(self.bin, "pipeline-host")
        out = self.path("headers-filter.out")
        native_out = self.path("headers-native.out")
        t_native = median_time(self.args.runs, lambda: run_command("grep -F static | grep -vF inline", text,
                                                                   native_out, shell=True))
        copy = self.tool("copy")
        for way in self.ways:
            sec = f"pipeline-host as a filter over real text, one run, {way.name}"
            # Not in turn with the runs below: side by side with grep is the
            # section parts'.
            self.row(sec, "grep -F static | grep -vF inline (native, alone)", t_native * 1000, "ms")
            filter_run = lambda: run_command([host, *ONE_RUN, "contains static", "lacks inline"], text, out,
                                             env=way.env)
            # The copies never look at where their output goes: it is
            # thrown away, so that only their moving of the text counts.
            for copies, about in ((f"{way.shell(copy)} | {way.shell(copy)}", "only copy"),
                                  (f"{way.shell(copy)} | {way.shell(copy, 'lines')}", "find every newline")):
                t_filter, t_copy, ratio = paired(runs, filter_run,
                                                 lambda: run_command(copies, text, os.devnull, shell=True))
                self.check_output(f"pipeline-host over the headers, {way.name}", out, native_out)
                self.row(sec, f"pipeline-host --jobs 1 'contains static' 'lacks inline' < {size / 1e6:.0f} MB of "
                              f"headers", t_filter * 1000, "ms")
                self.row(sec, COPIES[about], t_copy * 1000, "ms", "filter", ratio)
                if about == "find every newline":
                    self.target(f"100 MB of headers through two filters at most 1.5 x {COPIES[about]}, "
                                f"{way.name}", f"{ratio:.2f} x", ratio <= 1.5)

    # ---- Byte scans ------------------------------------------------------------------

    def scans(self):
        """The line stream's byte scans (tul/lines.h) against the other form of
        each, on the C headers and on the corpus, in the 32-bit build and in
        one for this machine: processor time, so that the machine's other
        work counts less."""
        self.say("byte scans of the line stream: tul/lines.h against the other form of each")
        rounds = max(self.args.runs, 5)
        texts = [(self.real_text("real-c.txt", self.args.real_bytes, "c"), "C headers", ["static", "inline"]),
                 (self.corpus, "corpus", [" the ", "river"])]
        for program, build in (("scans", "32-bit, as the products"), ("scans_native", "for this machine")):
            sec = f"Byte scans, {build}"
            for path, about, patterns in texts:
                out = subprocess.run([self.tool(program), path, str(rounds)] + patterns, check=True,
                                     capture_output=True, text=True).stdout
                for line in out.splitlines():
                    what, ours, other, size, t_ours, t_other = line.split("\t")
                    rate_ours = mb_per_s(int(size), float(t_ours))
                    rate_other = mb_per_s(int(size), float(t_other))
                    self.row(sec, f"{about}, {what}: {ours} (tul/lines.h)", rate_ours, "MB/s")
                    self.row(sec, f"{about}, {what}: {other}", rate_other, "MB/s", "tul/lines.h",
                             rate_ours / rate_other)

    # ---- compress and decompress on real text ---------------------------------------

    def real_text(self, name, bytes_each, kind=None):
        """Text nobody here wrote (bench/real_text.py): the machine's C headers
        and Python sources, `bytes_each` of each kind (None: every file once),
        or of `kind` alone."""
        path = self.path(name)
        if not os.path.exists(path):
            amount = ["--whole"] if bytes_each is None else ["--bytes-each", str(bytes_each)]
            argv = [sys.executable, os.path.join(self.args.bench_dir, "real_text.py")] + amount
            subprocess.run(argv + (["--kind", kind] if kind else []) + [path], check=True)
        return path

    def round_trip(self, what, compressed, original, run_under=()):
        """decompress on its channel must give back `original` from
        `compressed` (compress's output, marker included)."""
        stream = compressed + ".stream"
        with open(compressed, "rb") as f, open(stream, "wb") as out:
            out.write(f.read()[: -len(MARKER)])
        restored = compressed + ".restored"
        run_stage(self.bin, "decompress", stream, True, restored, run_under=run_under)
        self.check_output(f"{what} through decompress", restored, original, MARKER)

    def compress_sizes(self):
        """compress on its channel, each kind of text alone, against gzip -6."""
        sec = "compress on real text: size"
        ours_sum = gz_sum = 0
        for kind, about in (("c", "C headers"), ("python", "Python sources")):
            data = self.real_text(f"real-{kind}.txt", self.args.real_bytes, kind)
            out = self.path(f"real-{kind}.z")
            run_stage(self.bin, "compress", data, True, out)
            self.round_trip(f"compress of the {about}", out, data)
            ours = os.path.getsize(out) - len(MARKER)
            gz = self.path(f"real-{kind}.gz")
            run_command(["gzip", "-6", "-c"], data, gz)
            size_gz = os.path.getsize(gz)
            self.row(sec, f"{about}, {os.path.getsize(data):,} bytes: compress, bytes out", ours, "bytes")
            self.row(sec, f"{about}: gzip -6, bytes out", size_gz, "bytes", "compress", ours / size_gz)
            ours_sum += ours
            gz_sum += size_gz
        self.row(sec, "both kinds: compress, bytes out", ours_sum, "bytes")
        self.row(sec, "both kinds: gzip -6, bytes out", gz_sum, "bytes", "compress", ours_sum / gz_sum)
        self.target("compress on real text (C headers and Python sources, summed): at most 0.80 x gzip -6's size",
                    f"{ours_sum / gz_sum:.3f} x", ours_sum / gz_sum <= 0.80)

    def peak_memory(self, run):
        """The peak resident memory of one program, in bytes, as GNU time
        reports it; `run(prefix)` runs the program under `prefix`. Python's
        own memory, which a program forked from it would count until its
        exec, stays out. None without /usr/bin/time."""
        if not os.path.exists("/usr/bin/time"):
            return None
        report = self.path("peak.txt")
        run(["/usr/bin/time", "-f", "%M", "-o", report])
        with open(report) as f:
            return int(f.read().split()[-1]) * 1024

    def compress_on_channel(self):
        """compress alone on its channel against deflate alone, taking turns,
        and the peak memory of both programs."""
        data = self.real_text("real.txt", self.args.real_bytes)
        size_in = os.path.getsize(data)
        runs = max(self.args.runs, 5)
        out = self.path("real.z")
        ref = self.path("real.deflated")
        times, ref_times = [], []
        for _ in range(runs):
            times.append(run_stage(self.bin, "compress", data, True, out) - WIRING_WAIT)
            ref_times.append(run_command([self.tool("deflate_reference")], data, ref, through_pipe=True))
        t, t_ref = statistics.median(times), statistics.median(ref_times)
        self.round_trip("compress of the real text", out, data)
        sec = "compress and decompress on their own channels (real text arriving in bulk)"
        rate, rate_ref = mb_per_s(size_in, t), mb_per_s(size_in, t_ref)
        self.row(sec, f"compress, {size_in:,} bytes: speed", rate, "MB/s")
        self.row(sec, "deflate alone, level 9, one stream (32-bit reference): speed", rate_ref, "MB/s", "compress",
                 rate / rate_ref)
        self.target("compress on its channel at least 0.7 x the speed of deflate alone (same zlib, level 9)",
                    f"{rate / rate_ref:.2f} x", rate / rate_ref >= 0.7)
        peaks = {
            "compress": self.peak_memory(lambda prefix: run_stage(self.bin, "compress", data, True, out,
                                                                  run_under=prefix)),
            "decompress": self.peak_memory(lambda prefix: self.round_trip("decompress under time", out, data, prefix)),
        }
        for program, peak in peaks.items():
            if peak is not None:
                self.row(sec, f"{program}: peak memory (resident)", peak, "bytes")

    def host_wait(self, host):
        """The stages' fixed wait after wiring when pipeline-host runs them, as
        it is today: a run with nothing to do tells."""
        empty = self.path("empty.txt")
        open(empty, "wb").close()
        took = run_command([host, "compress"], empty, os.devnull)
        return WIRING_WAIT if took >= WIRING_WAIT else 0.0

    def compress_through_host(self):
        """pipeline-host compress and decompress on about 24 MB of real text,
        each taking turns with its 32-bit zlib reference, both ways of running
        the programs."""
        data = self.real_text("real-24.txt", self.args.host_bytes // 2)
        size_in = os.path.getsize(data)
        host = os.path.join(self.bin, "pipeline-host")
        wait = self.host_wait(host)
        runs = max(self.args.runs, 5)
        z = self.path("real-24.z")
        gz = self.path("real-24.gz")
        run_command(["gzip", "-6", "-c"], data, gz)
        back, ref_out = self.path("real-24.back"), self.path("real-24.ref")
        for way in self.ways:
            # The sections before wrote hundreds of megabytes: their writing
            # back would take a processor from the runs of two programs at a
            # time more than from the references, which run alone.
            os.sync()
            c, c_ref, _ = paired(runs, lambda: run_command([host, "compress"], data, z, env=way.env),
                                 lambda: run_command(way.argv(self.tool("deflate_reference")), data, ref_out))
            # Both decompressions take under a tenth of a second, where the
            # machine's noise moves a median of five by a tenth: three times
            # the pairs cost a few seconds.
            os.sync()
            d, d_ref, _ = paired(3 * runs, lambda: run_command([host, "decompress"], z, back, env=way.env),
                                 lambda: run_command(way.argv(self.tool("inflate_reference")), gz, ref_out))
            self.check_output(f"pipeline-host compress, then decompress, {way.name}", back, data)
            sec = f"pipeline-host compress and decompress on real text, {way.name}"
            mb = f"{size_in / 1e6:.0f} MB"
            self.row(sec, f"pipeline-host compress, {mb}: wall time", c, "s")
            self.row(sec, "deflate alone, level 9, one stream (32-bit reference): wall time", c_ref, "s",
                     "compress", c / c_ref)
            self.row(sec, "pipeline-host decompress of that: wall time", d, "s")
            self.row(sec, "inflate alone of gzip -6's file (32-bit reference): wall time", d_ref, "s",
                     "decompress", d / d_ref)
            note = "" if wait == 0 else f", the stages' {wait:.0f} s wait after wiring taken off"
            if wait:
                self.row(sec, "the stages' fixed wait after wiring, in each pipeline-host run", wait, "s")
            self.target(f"pipeline-host compress at most 0.67 x deflate alone's wall time, {way.name}{note}",
                        f"{(c - wait) / c_ref:.2f} x", (c - wait) / c_ref <= 0.67)
            self.target(f"pipeline-host decompress at most 1.0 x inflate alone's wall time, {way.name}{note}",
                        f"{(d - wait) / d_ref:.2f} x", (d - wait) / d_ref <= 1.0)

    def compress(self):
        self.say("compress and decompress on real text against gzip -6, deflate and inflate alone")
        self.compress_sizes()
        self.compress_on_channel()
        self.compress_through_host()
        self.copies()

    def whole(self):
        self.say("compress and decompress on whole files against zstd -9 and its decoding; a small file")
        self.whole_files()
        self.small_file()

    # ---- compress and decompress on whole files, against zstd --------------------

    WHOLE_KINDS = (("c", "C headers"), ("python", "Python sources"))
    PART_MIB = (64, 32, 16, 8)

    def whole_files(self):
        """Each kind of real text whole (every file once) through pipeline-host
        compress as one run (the codec against the codec; the section parts
        has the file split) and decompress, both ways of running the
        programs, taking turns with the suite's 32-bit zstd programs: level 9
        with zstd's default parameters over the same file, and the decoding
        of its output. The native command line tool beside them, and the
        32-bit target's own cost at equal settings."""
        host = os.path.join(self.bin, "pipeline-host")
        wait = self.host_wait(host)
        runs = max(self.args.runs, 3)
        for kind, about in self.WHOLE_KINDS:
            data = self.real_text(f"whole-{kind}.txt", None, kind)
            size_in = os.path.getsize(data)
            mb = f"{size_in / 1e6:.0f} MB"
            ours, ref, cli = (self.path(f"whole-{kind}.{e}") for e in ("z", "ref.zst", "zst"))
            back = self.path(f"whole-{kind}.back")
            t_cli = median_time(runs, lambda: run_command(["zstd", "-9", "-q", "-c"], data, cli))
            t_cli_d = median_time(runs, lambda: run_command(["zstd", "-d", "-q", "-c"], cli, back))
            size_cli = os.path.getsize(cli)
            sec = f"compress on whole files, {about} ({mb}): size"
            run_command([host, *ONE_RUN, "compress"], data, ours)
            size_ours = os.path.getsize(ours)
            run_command([self.tool("zstd_reference")], data, ref)
            self.row(sec, "pipeline-host --jobs 1 compress (one run, one stream), bytes out", size_ours, "bytes")
            self.row(sec, "zstd -9 (native command line tool), bytes out", size_cli, "bytes", "compress",
                     size_ours / size_cli)
            self.row(sec, "zstd level 9, default parameters (32-bit reference), bytes out", os.path.getsize(ref),
                     "bytes", "compress", size_ours / os.path.getsize(ref))
            gz = self.path(f"whole-{kind}.gz")
            run_command(["gzip", "-6", "-c"], data, gz)
            self.row(sec, "gzip -6 (native), bytes out", os.path.getsize(gz), "bytes", "compress",
                     size_ours / os.path.getsize(gz))
            self.target(f"compress of whole {about} as one run at most 0.98 x the size of zstd -9 (native)",
                        f"{size_ours / size_cli:.3f} x", size_ours / size_cli <= 0.98)
            self.parts(about, data, size_cli)
            for way in self.ways:
                self.whole_file_way(way, about, mb, data, ours, ref, back, runs, wait)
            sec = f"compress on whole files, {about} ({mb}): the native tool and the 32-bit target's own cost"
            # In turn, as the ratios of the ways are: alone, a slow spell of
            # the shared machine under either side moves them by half.
            _, t_cli_one, one_ratio = paired(
                runs, lambda: run_command([self.tool("zstd_reference")], data, os.devnull),
                lambda: run_command(["zstd", "-9", "-q", "--single-thread", "-c"], data, os.devnull))
            _, t_cli_unref, unref_ratio = paired(
                3 * runs, lambda: run_command([self.tool("unzstd_reference")], ref, os.devnull),
                lambda: run_command(["zstd", "-d", "-q", "-c"], ref, os.devnull))
            self.row(sec, "zstd -9 (native command line tool, its default threads): wall time", t_cli, "s")
            self.row(sec, "zstd -9 --single-thread (native, as the 32-bit reference, in turn with it): wall time",
                     t_cli_one, "s", "32-bit reference", one_ratio)
            self.row(sec, "zstd -d of zstd -9's file (native): wall time", t_cli_d, "s")
            self.row(sec, "zstd -d of the 32-bit reference's output (native, in turn with the 32-bit decoding): "
                     "wall time", t_cli_unref, "s", "32-bit decoding", unref_ratio)
            self.whole_file_memory(about, data, ours)

    def whole_file_way(self, way, about, mb, data, ours, ref, back, runs, wait):
        host = os.path.join(self.bin, "pipeline-host")
        # Each writes a file, as a user's run does.
        ref_out = self.path("whole-ref.out")
        os.sync()
        c, c_ref, c_ratio = paired(runs, lambda: run_command([host, *ONE_RUN, "compress"], data, ours, env=way.env),
                                   lambda: run_command(way.argv(self.tool("zstd_reference")), data, ref_out))
        os.sync()
        d, d_ref, d_ratio = paired(3 * runs, lambda: run_command([host, "decompress"], ours, back, env=way.env),
                                   lambda: run_command(way.argv(self.tool("unzstd_reference")), ref, ref_out))
        self.check_output(f"pipeline-host compress, then decompress, of whole {about}, {way.name}", back, data)
        sec = f"compress on whole files, {about} ({mb}), {way.name}"
        self.row(sec, "pipeline-host --jobs 1 compress (one run): wall time", c, "s")
        self.row(sec, "zstd level 9, default parameters (32-bit reference, in turn): wall time", c_ref, "s",
                 "compress", c_ratio)
        self.row(sec, "pipeline-host decompress of that: wall time", d, "s")
        self.row(sec, "zstd's decoding of the reference's output (32-bit reference, in turn): wall time", d_ref,
                 "s", "decompress", d_ratio)
        self.row(sec, "pipeline-host decompress: speed", mb_per_s(os.path.getsize(data), d), "MB/s")
        note = "" if wait == 0 else f", the stages' {wait:.0f} s wait after wiring taken off"
        c_net, d_net = (c - wait) / c_ref, (d - wait) / d_ref
        if wait:
            c_ratio, d_ratio = c_net, d_net
        self.target(f"pipeline-host --jobs 1 compress of whole {about} at most 0.90 x zstd level 9 (32-bit), "
                    f"{way.name}{note}",
                    f"{c_ratio:.2f} x", c_ratio <= 0.90)
        self.target(f"pipeline-host decompress of whole {about} at most 1.15 x zstd's decoding (32-bit), "
                    f"{way.name}{note}", f"{d_ratio:.2f} x", d_ratio <= 1.15)

    def whole_file_memory(self, about, data, ours):
        """The peak resident memory of compress and decompress alone on their
        channel, over the whole file and its stream."""
        sec = f"compress on whole files, {about}: peak memory (resident, GNU time)"
        scratch = self.path("whole-scratch.out")
        stream = ours  # pipeline-host's output holds no marker: run_stage adds it
        peaks = {
            "compress": self.peak_memory(lambda prefix: run_stage(self.bin, "compress", data, True, scratch,
                                                                  run_under=prefix)),
            "decompress": self.peak_memory(lambda prefix: run_stage(self.bin, "decompress", stream, True, scratch,
                                                                    run_under=prefix)),
        }
        for program, peak in peaks.items():
            if peak is None:
                continue
            self.row(sec, program, peak, "bytes")
            self.target(f"{program}'s peak memory on whole {about} at most 64 MiB", f"{peak / 2**20:.1f} MiB",
                        peak <= 64 * 2**20)

    def parts(self, about, data, size_cli):
        """The text cut into parts at line ends, each compressed apart (as a
        run split into parts that run side by side would), against zstd -9 on
        the whole file."""
        sec = f"compress on whole files, {about}: in parts compressed apart"
        with open(data, "rb") as f:
            text = f.read()
        for mib in self.PART_MIB:
            if mib * 2**20 >= len(text):
                continue
            total = 0
            for start in range(0, len(text), mib * 2**20):
                part = self.path("whole-part.txt")
                end = text.rfind(b"\n", 0, min(start + mib * 2**20, len(text))) + 1
                begin = text.rfind(b"\n", 0, start) + 1 if start else 0
                with open(part, "wb") as f:
                    f.write(text[begin:end])
                out = self.path("whole-part.z")
                run_command([os.path.join(self.bin, "pipeline-host"), *ONE_RUN, "compress"], part, out)
                total += os.path.getsize(out)
            self.row(sec, f"parts of {mib} MiB, bytes out summed", total, "bytes", "parts", total / size_cli)

    def small_text(self):
        """A file of about 6 KB: the whole lines of the headers' first 6 KiB."""
        small = self.path("small.txt")
        with open(self.real_text("whole-c.txt", None, "c"), "rb") as f:
            head = f.read(6144)
        with open(small, "wb") as f:
            f.write(head[: head.rindex(b"\n") + 1])
        return small

    def small_file(self):
        """A small file through pipeline-host compress, in turn with
        'contains static' on it: what a small input costs."""
        small = self.small_text()
        host = os.path.join(self.bin, "pipeline-host")
        pairs = max(self.args.runs, 25)
        for way in self.ways:
            sec = f"compress of a small file ({os.path.getsize(small):,} bytes of C headers), {way.name}"
            t_c, t_f, ratio = paired(pairs, lambda: run_command([host, "compress"], small, os.devnull, env=way.env),
                                     lambda: run_command([host, "contains static"], small, os.devnull, env=way.env))
            self.row(sec, "pipeline-host compress", t_c * 1000, "ms")
            self.row(sec, "pipeline-host 'contains static' (in turn)", t_f * 1000, "ms", "compress", ratio)
            self.target(f"compress of a 6 KB file at most 1.3 x 'contains static' on it, {way.name}",
                        f"{ratio:.2f} x", ratio <= 1.3)

    def copies(self):
        line = b"a line of sixty bytes that comes back a thousand times: 0123"[:60]
        data = self.path("copies.txt")
        with open(data, "wb") as f:
            f.write((line + b"\n") * 1000)
        size_in = os.path.getsize(data)
        out = self.path("copies.out")
        run_stage(self.bin, "compress", data, True, out)
        size = os.path.getsize(out) - len(MARKER)
        self.round_trip("1,000 copies", out, data)
        sec = "compress on real text: size"
        self.row(sec, "1,000 copies of one 60-byte line: bytes in", size_in, "bytes")
        self.row(sec, "1,000 copies of one 60-byte line: compress, bytes out", size, "bytes")
        self.target("compress: 1,000 copies of one 60-byte line at most 2% of their input",
                    f"{100 * size / size_in:.2f} %", size / size_in <= 0.02)

    # ---- Large files in parts, side by side --------------------------------------------

    SPLIT_FILTER = ("contains static", "lacks inline")
    GREP_FILTER = "LC_ALL=C grep -F static | LC_ALL=C grep -vF inline"
    # The split run's wall-time targets hold on this many processors or more.
    MANY = 8
    SCALING = (2, 4, 8)

    def large_files(self):
        """The machine's C headers whole (every file once, about 100 MB)
        through pipeline-host as it runs a large file, in parts side by side,
        in turn with the machine's own grep and zstd (64-bit programs, so the
        emulator's way has no 32-bit reference to emulate); how the time falls
        as processors are added; and that small runs do not split. Every
        command writes a file in the work folder: GNU grep stops at the first
        match when its output is the null device."""
        text = self.real_text("whole-c.txt", None, "c")
        processors = len(os.sched_getaffinity(0))
        mb = f"{os.path.getsize(text) / 1e6:.0f} MB"
        self.say(f"large files in parts: {mb} of C headers on {processors} processors")
        streams = []
        for index, way in enumerate(self.ways):
            # Parts side by side need processors that the machine's other
            # work leaves free.
            busy = os.getloadavg()[0]
            sec = (f"Large files in parts, {mb} of C headers, {way.name}, {processors} processors (the machine's "
                   f"load average {busy:.1f} as this began)")
            self.split_filters(sec, way, text, processors)
            streams.append(self.split_codec(sec, way, text, processors, self.path(f"parts-{index}.z")))
            self.split_scaling(way, text)
            self.small_runs(way, processors)
        self.split_sizes(mb, text, streams)

    def parts_in(self, argv, data, env, through_pipe=False):
        """The number of parts of pipeline-host's run `argv` over `data`, as
        its --report tells them (1: one run)."""
        out, report = self.path("report.out"), self.path("report.txt")
        with open(data, "rb") as f, open(out, "wb") as o, open(report, "wb") as r:
            given = {"input": f.read()} if through_pipe else {"stdin": f}
            subprocess.run([argv[0], "--report", *argv[1:]], stdout=o, stderr=r, env=dict(os.environ, **env),
                           check=False, **given)
        with open(report, "rb") as r:
            said = re.search(rb"^part 1 of (\d+):", r.read(), re.MULTILINE)
        return int(said.group(1)) if said else 1

    def target_on_many(self, text, ratio, at_most, processors):
        """A wall-time target of a split run, judged only where there are
        processors enough for its parts."""
        judged = processors >= self.MANY
        self.target(f"{text} (on {self.MANY} processors or more; {processors} here)", f"{ratio:.2f} x",
                    ratio <= at_most if judged else None)

    def split_filters(self, sec, way, text, processors):
        host = os.path.join(self.bin, "pipeline-host")
        # Runs of a few hundredths of a second on a shared machine.
        runs = max(self.args.runs, 25)
        out, grep_out = self.path("parts.out"), self.path("parts-grep.out")
        grep = (f"{self.GREP_FILTER} (native)", lambda: run_timed(self.GREP_FILTER, text, grep_out, shell=True))
        split = [host, *self.SPLIT_FILTER]
        wall, _ = self.timed_pair(sec, runs, "split run", (
            f"pipeline-host 'contains static' 'lacks inline' ({in_parts(self.parts_in(split, text, way.env))})",
            lambda: run_timed(split, text, out, env=way.env)), grep)
        self.check_output(f"pipeline-host split over the headers, {way.name}", out, grep_out)
        self.target_on_many(f"'contains static' 'lacks inline' over the headers in parts at most 0.35 x grep -F "
                            f"static | grep -vF inline's wall time, {way.name}", wall, 0.35, processors)

        one = [host, *ONE_RUN, *self.SPLIT_FILTER]
        wall, used = self.timed_pair(sec, runs, "one run", (
            "pipeline-host --jobs 1 'contains static' 'lacks inline' (one run)",
            lambda: run_timed(one, text, out, env=way.env)), grep)
        self.check_output(f"pipeline-host --jobs 1 over the headers, {way.name}", out, grep_out)
        self.target(f"--jobs 1 over the headers at most 1.0 x grep | grep's wall time, {way.name}, {processors} "
                    f"processors", f"{wall:.2f} x", wall <= 1.0)
        self.target(f"--jobs 1 over the headers at most 1.3 x grep | grep's processor time, {way.name}, "
                    f"{processors} processors", f"{used:.2f} x", used <= 1.3)

        # All of the input goes through and out.
        lacks, grep_lacks = [host, "lacks zzzz"], "LC_ALL=C grep -vF zzzz"
        wall, _ = self.timed_pair(sec, runs, "split run", (
            f"pipeline-host 'lacks zzzz' ({in_parts(self.parts_in(lacks, text, way.env))}, about all of the input "
            f"out)", lambda: run_timed(lacks, text, out, env=way.env)),
            (f"{grep_lacks} (native)", lambda: run_timed(grep_lacks, text, grep_out, shell=True)))
        self.check_output(f"pipeline-host 'lacks zzzz' over the headers, {way.name}", out, grep_out)
        self.target_on_many(f"'lacks zzzz' over the headers in parts at most 0.5 x grep -vF zzzz's wall time, "
                            f"{way.name}", wall, 0.5, processors)

    def timed_pair(self, sec, runs, subject, ours, theirs):
        """Two commands in turn, each named and run by a pair (what, action)
        whose action returns a Timing: rows of the wall time and the
        processor time of both, `subject` naming the first in the ratios.
        Returns the median ratios ours/theirs of both times."""
        (what, first), (other, second) = ours, theirs
        mine, others = take_turns(runs, first, second)
        wall = medians([x.wall for x in mine], [x.wall for x in others])
        used = medians([x.processor for x in mine], [x.processor for x in others])
        self.row(sec, f"{what}: wall time", wall[0] * 1000, "ms")
        self.row(sec, f"{other}, in turn: wall time", wall[1] * 1000, "ms", subject, wall[2])
        self.row(sec, f"{what}, the same runs: processor time (user and system, every process)", used[0] * 1000,
                 "ms")
        self.row(sec, f"{other}, the same runs: processor time", used[1] * 1000, "ms", subject, used[2])
        return wall[2], used[2]

    def split_codec(self, sec, way, text, processors, ours):
        """compress over the headers in parts into `ours`, in turn with zstd -9
        -T0 (every processor), and decompress of its output in turn with
        zstd -d of zstd's. Returns `ours`."""
        host = os.path.join(self.bin, "pipeline-host")
        runs = max(self.args.runs, 5)
        zstd_out = self.path("parts.zst")
        back = self.path("parts.back")
        os.sync()
        c, c_zstd, c_ratio = paired(runs, lambda: run_command([host, "compress"], text, ours, env=way.env),
                                    lambda: run_command(["zstd", "-9", "-T0", "-q", "-c"], text, zstd_out))
        # Decompressions of a tenth of a second: three times the pairs.
        os.sync()
        d, d_zstd, d_ratio = paired(3 * runs, lambda: run_command([host, "decompress"], ours, back, env=way.env),
                                    lambda: run_command(["zstd", "-d", "-q", "-c"], zstd_out, self.path("parts.unzst")))
        self.check_output(f"pipeline-host compress, then decompress, of the headers in parts, {way.name}", back,
                          text)
        c_parts = self.parts_in([host, "compress"], text, way.env)
        d_parts = self.parts_in([host, "decompress"], ours, way.env)
        self.row(sec, f"pipeline-host compress ({in_parts(c_parts)}, a stream each): wall time", c, "s")
        self.row(sec, "zstd -9 -T0 (native, every processor, in turn): wall time", c_zstd, "s", "compress", c_ratio)
        self.row(sec, f"pipeline-host decompress of that ({in_parts(d_parts)} over "
                      f"{os.path.getsize(ours) / 1e6:.1f} MB): wall time", d, "s")
        self.row(sec, "zstd -d of zstd -9 -T0's file (native, in turn): wall time", d_zstd, "s", "decompress",
                 d_ratio)
        self.target(f"compress over the headers in parts at most 1.5 x zstd -9 -T0's wall time, {way.name}, "
                    f"{processors} processors", f"{c_ratio:.2f} x", c_ratio <= 1.5)
        self.target(f"decompress of that at most 0.7 x zstd -d of zstd's, {way.name}, {processors} processors",
                    f"{d_ratio:.2f} x", d_ratio <= 0.7)
        return ours

    def split_sizes(self, mb, text, streams):
        """The size of compress's output in parts against zstd -9's, which
        does not depend on the way the programs run, nor on the machine."""
        sec = f"Large files in parts, {mb} of C headers: size"
        one, every = self.path("parts-one.zst"), self.path("parts.zst")
        run_command(["zstd", "-9", "-q", "-c"], text, one)
        run_command(["zstd", "-9", "-T0", "-q", "-c"], text, every)
        for other in streams[1:]:
            self.check_output("compress in parts, the same bytes both ways", other, streams[0])
        ours, size_one = os.path.getsize(streams[0]), os.path.getsize(one)
        self.row(sec, "pipeline-host compress in parts, bytes out", ours, "bytes")
        with open(one, "rb") as a, open(every, "rb") as b:
            same = "the same bytes as" if a.read() == b.read() else "not the same bytes as"
        self.row(sec, f"zstd -9 (native; {same} zstd -9 -T0's), bytes out", size_one, "bytes", "compress",
                 ours / size_one)
        self.target("compress over the headers in parts at most 1.03 x zstd -9's size", f"{ours / size_one:.3f} x",
                    ours / size_one <= 1.03)

    def split_scaling(self, way, text):
        """--jobs 1 in turn with --jobs K, the suite held to its first K
        processors (as taskset -c 0-(K-1) holds a command), for each K that
        the machine has."""
        host = os.path.join(self.bin, "pipeline-host")
        everywhere = sorted(os.sched_getaffinity(0))
        runs = max(self.args.runs, 9)
        out = self.path("parts.out")
        sec = f"Large files in parts: the wall time of 'contains static' 'lacks inline' by processors, {way.name}"
        for k in self.SCALING:
            if k > len(everywhere):
                break
            held = everywhere[:k]
            with held_to(set(held)):
                t1, tk, ratio = paired(
                    runs, lambda: run_command([host, *ONE_RUN, *self.SPLIT_FILTER], text, out, env=way.env),
                    lambda: run_command([host, "--jobs", str(k), *self.SPLIT_FILTER], text, out, env=way.env))
            on = f"held to {k} processors ({held[0]}-{held[-1]})"
            self.row(sec, f"{on}: --jobs 1 (one run)", t1 * 1000, "ms")
            self.row(sec, f"{on}: --jobs {k} (in turn)", tk * 1000, "ms", "--jobs 1", ratio)
            self.target(f"--jobs 1 over --jobs {k} at least {0.6 * k:.1f} (0.6 x {k}), {on}, {way.name}",
                        f"{ratio:.2f}", ratio >= 0.6 * k)

    def small_runs(self, way, processors):
        """A one-line run from a pipe and a 6 KB file, as pipeline-host runs
        them and with --jobs 1, in turn: neither splits, so neither changes."""
        host = os.path.join(self.bin, "pipeline-host")
        pairs = max(self.args.runs, 25)
        sec = f"Large files in parts: small runs, {way.name}, {processors} processors"
        out = self.path("small-runs.out")
        line = self.path("one-line.txt")
        with open(line, "wb") as f:
            f.write(b"x\n")
        small = self.small_text()

        def one_line(*options):
            command = f"printf 'x\\n' | {shlex.quote(host)} {' '.join(options)} 'contains x'"
            return run_timed(command, os.devnull, out, shell=True, env=way.env)

        def six_kb(*options):
            return run_timed([host, *options, *self.SPLIT_FILTER], small, out, env=way.env)

        cases = (("printf 'x\\n' | pipeline-host 'contains x'", one_line,
                  self.parts_in([host, "contains x"], line, way.env, through_pipe=True)),
                 (f"pipeline-host 'contains static' 'lacks inline' < {os.path.getsize(small):,} bytes of headers",
                  six_kb, self.parts_in([host, *self.SPLIT_FILTER], small, way.env)))
        for what, run, parts in cases:
            split = in_parts(parts)
            ratio, _ = self.timed_pair(sec, pairs, "default", (f"{what} ({split})", run),
                                       ("the same with --jobs 1", lambda: run(*ONE_RUN)))
            self.target(f"{what}: as with --jobs 1 (0.9 to 1.1 x, one run), {way.name}, {processors} processors",
                        f"{ratio:.2f} x, {split}", parts == 1 and 0.9 <= ratio <= 1.1)

    # ---- The allocator ------------------------------------------------------------------

    WORKLOADS = [
        # name, scale for timing, scale for the instruction trace, description
        ("ping-pong-kept", 1000, 10, "malloc(64)/free, one other block alive"),
        ("ping-pong", 5, 1, "malloc(64)/free, nothing else alive (page churn)"),
        ("fill-drain", 100, 20, "100,000 blocks of 1-1686 bytes, freed in random order"),
        ("large", 20, 2, "1687 bytes to 64 KiB, four alive"),
        ("mixed", 100, 20, "1024 slots, 70% small, 25% bucket, 5% large"),
    ]

    def alloc_time(self, heap, workload, scale):
        out = subprocess.run([self.tool("alloc_bench"), heap, workload, str(scale)],
                             check=True, capture_output=True, text=True).stdout
        fields = dict(f.split("=") for f in out.split())
        return int(fields["pairs"]), float(fields["seconds"])

    def alloc_count(self, heap, workload, scale):
        """Instructions of the allocator, of the host calls beneath it, and
        the system calls, inside the workload's window; None without the
        emulator."""
        qemu = self.qemu
        if qemu is None:
            return None
        symbols = self.path("alloc_bench.syms")
        # Made afresh once a run: a file left by an earlier run may name the
        # functions of an earlier build.
        if not self.symbols_made:
            self.symbols_made = True
            with open(symbols, "w") as f:
                subprocess.run(["nm", "-n", "--defined-only", self.tool("alloc_bench")], stdout=f, check=True)
        fifo = self.path("trace.fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        # The counter opens the named pipe and waits there for the emulator.
        counter = subprocess.Popen([self.tool("trace_count"), symbols, fifo], stdout=subprocess.PIPE, text=True)
        run = subprocess.run([qemu, "-d", "in_asm,exec,nochain,strace", "-D", fifo,
                              self.tool("alloc_bench"), heap, workload, str(scale)],
                             capture_output=True, text=True, check=True)
        out, _ = counter.communicate()
        os.unlink(fifo)
        first = dict(f.split("=") for f in out.splitlines()[0].split())
        pairs = int(dict(f.split("=") for f in run.stdout.split())["pairs"])
        return pairs, int(first["allocator"]), int(first["host"]), int(first["syscalls"])

    def allocator(self):
        self.say("the allocator against the platform's malloc (one 32-bit program, static)")
        runs = self.args.runs
        sec = "Allocator (tul) against the platform's malloc"
        for workload, scale, trace_scale, about in self.WORKLOADS:
            per_pair = {}
            for heap in ("tul", "system"):
                results = [self.alloc_time(heap, workload, scale) for _ in range(runs)]
                pairs = results[0][0]
                per_pair[heap] = statistics.median(r[1] for r in results) / pairs * 1e9
            counts = {heap: self.alloc_count(heap, workload, trace_scale) for heap in ("tul", "system")}
            self.row(sec, f"{workload} ({about}): tul, time per pair", per_pair["tul"], "ns")
            self.row(sec, f"{workload}: platform malloc, time per pair", per_pair["system"], "ns",
                     "tul", per_pair["tul"] / per_pair["system"])
            instructions = {}
            for heap in ("tul", "system"):
                c = counts[heap]
                if c is None:
                    continue
                pairs, own, host, calls = c
                instructions[heap] = own / pairs
                name = "tul" if heap == "tul" else "platform malloc"
                self.row(sec, f"{workload}: {name}, own instructions per pair", own / pairs, "instr")
                self.row(sec, f"{workload}: {name}, host-call instructions per pair", host / pairs, "instr")
                self.row(sec, f"{workload}: {name}, system calls per pair", calls / pairs, "calls")
            if workload == "ping-pong-kept":
                ratio = per_pair["tul"] / per_pair["system"]
                self.target("malloc/free pair with one block kept alive at most 1.5 x the platform's time",
                            f"{ratio:.2f} x", ratio <= 1.5)
            if workload == "mixed" and len(instructions) == 2:
                ratio = instructions["tul"] / instructions["system"]
                self.target("mixed workload: own instructions per pair at most the platform's",
                            f"{ratio:.2f} x", ratio <= 1.0)

    # ---- Start-up ---------------------------------------------------------------------

    def startup(self):
        self.say("start-up: pipeline-host with an empty first answer, and a one-line filter run, against six "
                 "trivial programs")
        empty = self.path("empty-answer.txt")
        with open(empty, "wb") as f:
            f.write(b"\n")
        host = os.path.join(self.bin, "pipeline-host")
        # Runs of a few milliseconds on a shared machine need many pairs for
        # a steady median.
        pairs = max(self.args.runs, 25)
        # On many processors the shell's six programs start side by side and
        # cost hardly more than one, so a run that starts fewer programs
        # gains little by it; on two, each program takes its turn. This
        # process's own affinity is handed to both commands alike, at no
        # cost to either.
        everywhere = os.sched_getaffinity(0)
        holds = [("", everywhere)]
        if len(everywhere) > 2:
            holds.append((", held to two processors", set(sorted(everywhere)[:2])))
        for held, processors in holds:
            with held_to(processors):
                for way in self.ways:
                    self.startup_way(way, held, host, empty, pairs)

    def startup_way(self, way, held, host, empty, pairs):
        sec = f"Start-up, {way.name}{held}"
        six = " | ".join([way.shell(self.tool("trivial"))] * 6)
        # Both started by the shell, as a user starts either: the shell's
        # own start is in both figures.
        t_host, t_shell, ratio = paired(
            pairs, lambda: run_command(shlex.quote(host), empty, os.devnull, shell=True, env=way.env),
            lambda: run_command(six, os.devnull, os.devnull, shell=True))
        self.row(sec, "pipeline-host started by the shell, six programs, empty first answer", t_host * 1000, "ms")
        self.row(sec, "shell pipeline of six trivial 32-bit programs (in turn with the line above)",
                 t_shell * 1000, "ms", "pipeline-host", ratio)
        self.target(f"typed start at most 1.1 x the shell's six trivial programs, {way.name}{held}",
                    f"{ratio:.2f} x", ratio <= 1.1)
        one_line = f"printf 'x\\n' | {shlex.quote(host)} 'contains x'"
        t_line, t_six, ratio = paired(
            pairs, lambda: run_command(one_line, os.devnull, os.devnull, shell=True, env=way.env),
            lambda: run_command(six, os.devnull, os.devnull, shell=True))
        self.row(sec, "printf 'x\\n' | pipeline-host 'contains x'", t_line * 1000, "ms")
        self.row(sec, "shell pipeline of six trivial 32-bit programs (in turn with the line above)", t_six * 1000,
                 "ms", "one line", ratio)
        # The least that any filter run costs: the manager and one stage.
        two = " | ".join([way.shell(self.tool("trivial"))] * 2)
        t_two, t_six_again, floor = paired(pairs, lambda: run_command(two, os.devnull, os.devnull, shell=True),
                                           lambda: run_command(six, os.devnull, os.devnull, shell=True))
        self.row(sec, "shell pipeline of two trivial 32-bit programs", t_two * 1000, "ms")
        self.row(sec, "shell pipeline of six trivial 32-bit programs (in turn with the line above)",
                 t_six_again * 1000, "ms", "two", floor)
        self.target(f"one-line filter run at most 0.6 x the shell's six trivial programs, {way.name}{held} "
                    f"(two trivial programs: {floor:.2f} x)", f"{ratio:.2f} x", ratio <= 0.6)

    # ---- Report ----------------------------------------------------------------------

    def machine(self):
        model = "unknown"
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        model = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        return {
            "cpu": f"{model}, {os.cpu_count()} logical CPUs",
            "kernel": f"{platform.system()} {platform.release()} {platform.machine()}",
            "32-bit programs": self.args.emulation,
            "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
            "processors": f"{len(os.sched_getaffinity(0))} that the suite may use (its affinity)",
            "runs": f"median of {self.args.runs} (of at least 5 for the pipeline and the start-up, 15 for the headers "
                    f"filter, and as each section says)",
            "corpus": f"{self.corpus_size} bytes; per-byte runs and the pipeline on its first {self.slice_size} bytes, "
                      f"compress on real text: {self.args.real_bytes} bytes of each kind alone and together, "
                      f"{self.args.host_bytes} bytes through pipeline-host; whole files of each kind (section whole)",
        }

    def table(self):
        lines = []
        section = None
        for sec, what, figure, unit, subject, ratio in self.rows:
            if sec != section:
                lines += ["", f"### {sec}", "", "| measurement | figure | ratio |", "|---|---:|---|"]
                section = sec
            rat = "" if ratio is None else f"{subject} / this = {ratio:.2f}"
            lines.append(f"| {cell(what)} | {format_figure(figure, unit)} | {cell(rat)} |")
        lines += ["", "### Targets", "", "| target | measured | met |", "|---|---:|---|"]
        for text, measured, met in self.targets:
            verdict = "not judged" if met is None else "yes" if met else "NO"
            lines.append(f"| {cell(text)} | {measured} | {verdict} |")
        if self.notes:
            lines += [""] + [f"- {n}" for n in self.notes]
        return "\n".join(lines)

    def report(self):
        machine = self.machine()
        head = ["## Machine", ""] + [f"- {k}: {v}" for k, v in machine.items()]
        text = "\n".join(head) + "\n" + self.table() + "\n"
        print(text)
        if self.args.doc:
            with open(self.args.doc_head) as f:
                intro = f.read()
            with open(self.args.doc, "w") as f:
                f.write(intro.rstrip("\n") + "\n\n" + text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build directory of the system")
    parser.add_argument("--tools", required=True, help="build directory of the suite's own programs")
    parser.add_argument("--work", required=True, help="directory for the corpus and outputs")
    parser.add_argument("--bench-dir", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--corpus-bytes", type=int, default=20 << 20)
    parser.add_argument("--slice-bytes", type=int, default=1 << 20)
    parser.add_argument("--real-bytes", type=int, default=4 << 20, help="bytes of each kind of real text")
    parser.add_argument("--host-bytes", type=int, default=24 << 20, help="real text for the pipeline-host runs")
    parser.add_argument("--headers-bytes", type=int, default=100_000_000)
    parser.add_argument("--emulation", default="native")
    parser.add_argument("--doc", help="write the report here (docs/benchmarks.md)")
    parser.add_argument("--doc-head", help="text put before the report in --doc")
    parser.add_argument("--only",
                        help="comma-separated sections: input,channel,pipeline,filter,scans,compress,whole,parts,"
                             "allocator,startup")
    args = parser.parse_args()
    suite = Suite(args)
    suite.make_data()
    sections = ["input", "channel", "pipeline", "filter", "scans", "compress", "whole", "parts", "allocator",
                "startup"]
    chosen = args.only.split(",") if args.only else sections
    if "channel" in chosen and "input" not in chosen:
        chosen.insert(0, "input")  # the channel rows compare with the per-byte limit
    started = time.perf_counter()
    for name in sections:
        if name in chosen:
            {"input": suite.stages_on_input, "channel": suite.stages_on_channel, "pipeline": suite.pipeline,
             "filter": suite.filter, "scans": suite.scans, "compress": suite.compress, "whole": suite.whole,
             "parts": suite.large_files, "allocator": suite.allocator, "startup": suite.startup}[name]()
    suite.say(f"suite done in {time.perf_counter() - started:.0f} s")
    suite.report()


if __name__ == "__main__":
    main()
