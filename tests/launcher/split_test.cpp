// pipeline-host over a file large enough to be split into parts that run side
// by side: the same bytes as one run (--jobs 1) wherever the cuts fall and
// however many parts run at a time; a line that cannot go through, a program
// that fails, a reader that goes away and a full disk end it as they end one
// run. Parts are cut small (PIPELINE_HOST_PART_SIZE) so that small files
// hit the cuts where a test puts them. When the run is over nothing of it is
// left: the harness waits for every holder of descriptor 2, the programs
// and the processes that feed the parts included.
#include "host_run.h"
#include "machine_text.h"
#include "probe_dir.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace host_test;

namespace {

constexpr int BIG_TIMEOUT_MS = 110000;

// A file of the test's, removed at the end.
class input_file {
public:
    explicit input_file(const std::string& text) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("pipeline-host-split-" + std::to_string(::getpid()) + "-" + std::to_string(++made_)))
                    .string();
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~input_file() { std::filesystem::remove(path_); }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    const std::string& path() const { return path_; }

private:
    static inline int made_ = 0;
    std::string path_;
};

std::uintmax_t file_size(const input_file& f) { return std::filesystem::file_size(f.path()); }

// pipeline-host over `file` in parts of `part_size` bytes, `jobs` at a time.
// Four by default, so that the parts run side by side on a machine of one
// processor too, where the default is one run.
host_run split_over(const input_file& file, const std::vector<std::string>& stages, std::size_t part_size,
                    int jobs = 4) {
    host_run r;
    r.path = PIPELINE_HOST;
    r.args = {"--jobs", std::to_string(jobs)};
    r.args.insert(r.args.end(), stages.begin(), stages.end());
    r.input_file = file.path();
    r.environment = {"PIPELINE_HOST_PART_SIZE=" + std::to_string(part_size)};
    r.timeout_ms = BIG_TIMEOUT_MS;
    return r;
}

host_outcome run_over(const input_file& file, const std::vector<std::string>& stages, std::size_t part_size,
                      int jobs = 4) {
    return run_host(split_over(file, stages, part_size, jobs));
}

// The same as one run.
host_outcome run_whole(const input_file& file, const std::vector<std::string>& stages) {
    return run_over(file, stages, 1, 1);
}

// `count` numbered lines of `width` bytes each, newline included.
std::string lines_of_width(int count, std::size_t width, char fill = 'a') {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = std::to_string(i) + " ";
        line.resize(width - 1, fill);
        text += line + "\n";
    }
    return text;
}

// About `bytes` of the machine's C headers.
std::string real_text(std::size_t bytes) {
    std::string text;
    for (const std::string& line : support::machine_text("/usr/include", ".h", bytes)) text += line + "\n";
    return text;
}

// How many streams `compressed` holds: its format lines.
int streams_in(const std::string& compressed) {
    int n = 0;
    std::istringstream in(compressed);
    for (std::string line; std::getline(in, line);) n += line == "\x0e" "3";
    return n;
}

std::string decompressed(const std::string& compressed) {
    const input_file f(compressed);
    const host_outcome o = run_whole(f, {"decompress"});
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
}

struct cut_case {
    std::string name;
    std::string text;
    std::size_t part_size;
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

std::vector<cut_case> cut_cases() {
    const std::string longest = std::string(1023, 'l') + "\n";
    std::vector<cut_case> cases;
    // Lines of 1024 bytes with their newline: each cut falls at a line's end.
    cases.push_back({"CutsAtLinesOfTheLongest", lines_of_width(400, 1024), 4096});
    // A cut just inside the longest line: it goes whole to the part before.
    {
        std::string text = lines_of_width(300, 100);
        text += longest + lines_of_width(300, 100);
        cases.push_back({"CutInsideALineOf1023Bytes", text, 30050});
    }
    // The last part holds one short line, without a newline.
    {
        std::string text = lines_of_width(500, 64) + "last";
        cases.push_back({"LastPartOneLineWithoutNewline", text, 500 * 64 - 10});
    }
    // Parts smaller than a line: every part is one line.
    cases.push_back({"PartsOfOneLine", lines_of_width(200, 700), 100});
    // Empty lines around every cut.
    {
        std::string text;
        for (int i = 0; i < 400; ++i) text += lines_of_width(1, 50) + "\n\n";
        cases.push_back({"EmptyLinesAtTheCuts", text, 1000});
    }
    // "pattern" across the byte where each part could end: lines of 1000
    // bytes end in it, and parts of 1994 bytes would end inside it.
    {
        std::string text;
        for (int i = 0; i < 200; ++i) text += std::string(1000 - 9, 'p') + " pattern\n";
        cases.push_back({"PatternAcrossACut", text, 1994});
    }
    cases.push_back({"RealText", real_text(3 << 20), 256 << 10});
    return cases;
}

class SplitRun : public testing::TestWithParam<cut_case> {};

}  // namespace

// Over parts the pipelines give what they give in one run: byte for byte,
// with the same status and words; compress last writes one stream a part,
// which decompress reads back as the one run's text.
TEST_P(SplitRun, GivesWhatOneRunGives) {
    const cut_case& c = GetParam();
    const input_file file(c.text);
    const std::vector<std::vector<std::string>> pipelines = {
        {"--report", "contains a", "lacks pattern"}, {"lacks zzzz"}, {"word-count"}, {"compress", "decompress", "contains "},
    };
    for (const auto& stages : pipelines) {
        const host_outcome one = run_whole(file, stages);
        const host_outcome split = run_over(file, stages, c.part_size);
        ASSERT_FALSE(split.timed_out) << split.err;
        EXPECT_EQ(split.status, one.status) << stages.back() << "\n" << split.err;
        EXPECT_TRUE(split.out == one.out) << stages.back() << ": the output differs from one run's";
        if (stages.front() != "--report") {
            EXPECT_EQ(split.err, one.err) << stages.back();
            continue;
        }
        // --report names each part.
        EXPECT_NE(split.err.find("part 2 of "), std::string::npos) << split.err.substr(0, 400);
    }
    const host_outcome one = run_whole(file, {"compress"});
    const host_outcome split = run_over(file, {"compress"}, c.part_size);
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_GT(streams_in(split.out), 1);
    EXPECT_TRUE(decompressed(split.out) == decompressed(one.out)) << "the parts' streams read back otherwise";
    // decompress first, over a file of streams, is cut where a stream begins.
    const input_file streams(split.out);
    const host_outcome back = run_over(streams, {"--report", "decompress"}, 1);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == decompressed(one.out)) << "the streams, cut apart, read back otherwise";
    EXPECT_NE(back.err.find("part 2 of "), std::string::npos) << back.err.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SplitRun, testing::ValuesIn(cut_cases()),
                         [](const testing::TestParamInfo<cut_case>& info) { return info.param.name; });

namespace {

struct refusal_case {
    std::string name;
    std::size_t bad_line;  // the number of the line that cannot go through, from 1
    std::string bad;       // its bytes
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

const refusal_case REFUSALS[] = {
    {"TooLongInTheFirstPart", 3, std::string(1024, 'x')},
    {"NulInAMiddlePart", 1500, std::string("ab\0cd", 5)},
    {"BeginsWithNulInTheLastPart", 2999, std::string("\0nul", 4)},
};

class SplitRunRefusal : public testing::TestWithParam<refusal_case> {};

}  // namespace

// A line the pipeline cannot carry stops the run as it stops one run: the
// lines before it out, nothing after it, the line named by its number in the
// whole file, status 5.
TEST_P(SplitRunRefusal, StopsAtTheLineAsOneRunStops) {
    const refusal_case& c = GetParam();
    std::string text = lines_of_width(static_cast<int>(c.bad_line) - 1, 40);
    text += c.bad + "\n" + lines_of_width(3000 - static_cast<int>(c.bad_line), 40, 'b');
    const input_file file(text);
    for (const auto& stages : std::vector<std::vector<std::string>>{{"lacks zzzz"}, {"word-count"}}) {
        const host_outcome one = run_whole(file, stages);
        const host_outcome split = run_over(file, stages, 4000);
        ASSERT_FALSE(split.timed_out) << split.err;
        EXPECT_EQ(one.status, 5) << one.err;
        EXPECT_EQ(split.status, 5) << split.err;
        EXPECT_TRUE(split.out == one.out) << stages.front();
        EXPECT_EQ(split.err, one.err);
        EXPECT_NE(split.err.find("line " + std::to_string(c.bad_line) + " of the input"), std::string::npos)
            << split.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitRunRefusal, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

// A program killed in a later part ends the run as it would end one run:
// its status and words; the parts before it went well, those after it count
// for nothing.
TEST(SplitRun, AProgramKilledInALaterPartEndsTheRunAsOneRun) {
    probe_dir d;
    d.use("service", support::program_path("service"));
    // lacks takes its wiring first, as the real one does, so that the
    // manager has written all it writes before lacks dies.
    d.plan("lacks", "readline 8\ntake 8 8\nkillon 0 KILLME\nexit 0\n");
    std::string text = lines_of_width(1000, 40);
    text += "KILLME\n" + lines_of_width(1000, 40);
    const input_file file(text);
    host_run r;
    r.path = d.host();
    r.args = {"--report", "--jobs", "4", "lacks x"};
    r.input_file = file.path();
    r.environment = {"PIPELINE_HOST_PART_SIZE=8000"};
    r.timeout_ms = BIG_TIMEOUT_MS;
    const host_outcome split = run_host(r);
    ASSERT_FALSE(split.timed_out) << split.err;
    EXPECT_EQ(split.status, 128 + SIGKILL) << split.err;
    // The line is in the sixth part: 1000 lines of 40 bytes, parts of 8000.
    EXPECT_NE(split.err.find("part 6 of "), std::string::npos) << split.err;
    EXPECT_NE(split.err.find("part 5 of 6: lacks: exit status 0\n"), std::string::npos) << split.err;
    EXPECT_NE(split.err.find("part 6 of 6: lacks: killed by signal 9 (SIGKILL)\n"), std::string::npos) << split.err;
    r.args = {"--jobs", "1", "lacks x"};
    const host_outcome one = run_host(r);
    EXPECT_EQ(one.status, 128 + SIGKILL);
    const std::string said = "pipeline-host: lacks was killed by signal 9 (SIGKILL)\n";
    EXPECT_EQ(one.err, said);
    EXPECT_TRUE(split.err.starts_with(said)) << split.err;
}

// The reader of descriptor 1 going away ends a split run at once and
// quietly, by SIGPIPE.
TEST(SplitRun, EndsQuietlyBySigpipeWhenTheReaderGoesAway) {
    const input_file file(lines_of_width(20000, 60));
    host_run r = split_over(file, {"lacks zzzz"}, 50000);
    r.close_output_after_lines = 1;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    ASSERT_FALSE(o.exited);
    EXPECT_EQ(o.signal, SIGPIPE);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.starts_with(lines_of_width(1, 60))) << o.out.substr(0, 100);
}

// Ctrl-C ends a split run as it ends one run: every part at once, and
// pipeline-host by the signal.
TEST(SplitRun, EndsAtCtrlCAsOneRun) {
    const input_file file(lines_of_width(200000, 60));
    host_run r = split_over(file, {"lacks zzzz"}, 500000);
    r.interrupt = SIGINT;
    r.interrupt_after_lines = 1;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    ASSERT_FALSE(o.exited) << o.status << "\n" << o.err;
    EXPECT_EQ(o.signal, SIGINT);
    EXPECT_LT(o.out.size(), file_size(file)) << "the run went on to its end";
}

// A full disk ends it as one run: the same words and status.
TEST(SplitRun, EndsAtAFullDiskAsOneRun) {
    const input_file file(lines_of_width(20000, 60));
    host_run r;
    r.path = "/bin/sh";
    r.input_file = file.path();
    r.environment = {"PIPELINE_HOST_PART_SIZE=50000"};
    r.timeout_ms = BIG_TIMEOUT_MS;
    r.args = {"-c", "exec \"$0\" 'lacks zzzz' > /dev/full", PIPELINE_HOST};
    const host_outcome split = run_host(r);
    r.args = {"-c", "exec \"$0\" --jobs 1 'lacks zzzz' > /dev/full", PIPELINE_HOST};
    const host_outcome one = run_host(r);
    ASSERT_FALSE(split.timed_out) << split.err;
    EXPECT_EQ(one.status, 4) << one.err;
    EXPECT_EQ(split.status, one.status) << split.err;
    // A stage still writing when pipeline-host ends may say that its writes
    // fail before it is killed, in one run as in parts.
    const std::string said = "pipeline-host: cannot write the output: No space left on device\n";
    EXPECT_TRUE(one.err.starts_with(said)) << one.err;
    EXPECT_TRUE(split.err.starts_with(said)) << split.err;
}

// The bytes never depend on the machine: held to two processors, or to
// one, the runs give the same output whatever runs at a time, and where the
// cuts show in it, the same streams (compress's bytes follow the pauses of
// its input, so only their text and their number can be compared); --jobs
// 1 is one run.
TEST(SplitRun, GivesTheSameOutputWhateverTheRunsAtATime) {
    if (support::shell_output("command -v taskset").empty()) GTEST_SKIP() << "taskset is not installed";
    const input_file file(real_text(2 << 20));
    const auto run_on = [&file](const char* processors, std::vector<std::string> options, const char* last) {
        host_run r;
        r.path = "/usr/bin/taskset";
        r.args = {"-c", processors, PIPELINE_HOST};
        r.args.insert(r.args.end(), options.begin(), options.end());
        r.args.insert(r.args.end(), {"contains e", last});
        r.input_file = file.path();
        r.environment = {"PIPELINE_HOST_PART_SIZE=200000"};
        r.timeout_ms = BIG_TIMEOUT_MS;
        const host_outcome o = run_host(r);
        EXPECT_FALSE(o.timed_out) << o.err;
        EXPECT_EQ(o.status, 0) << o.err;
        return o.out;
    };
    const std::string first = run_on("0,1", {}, "lacks zzzz");
    EXPECT_TRUE(run_on("0,1", {"--jobs", "2"}, "lacks zzzz") == first);
    EXPECT_TRUE(run_on("0,1", {"--jobs", "8"}, "lacks zzzz") == first);
    EXPECT_TRUE(run_on("0", {}, "lacks zzzz") == first) << "on one processor";
    EXPECT_TRUE(run_on("0,1", {"--jobs", "1"}, "lacks zzzz") == first);

    const std::string streams = run_on("0,1", {}, "compress");
    const int parts = streams_in(streams);
    EXPECT_GT(parts, 1);
    for (const auto& [processors, options] :
         {std::pair<const char*, std::vector<std::string>>{"0,1", {"--jobs", "2"}}, {"0,1", {"--jobs", "8"}}, {"0", {}}}) {
        const std::string other = run_on(processors, options, "compress");
        EXPECT_EQ(streams_in(other), parts) << processors;
        EXPECT_TRUE(decompressed(other) == first) << processors;
    }
    EXPECT_EQ(streams_in(run_on("0,1", {"--jobs", "1"}, "compress")), 1);
}

namespace {

// Lines of letters that hardly compress, from a fixed seed.
std::string scrambled_text(std::size_t bytes) {
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < bytes) {
        for (int i = 0; i < 79; ++i) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('!' + (state >> 16) % 90);
        }
        text += '\n';
    }
    return text;
}

host_outcome run_reported(const input_file& file, const std::string& stage) {
    host_run r;
    r.path = PIPELINE_HOST;
    r.args = {"--report", "--jobs", "2", stage};
    r.input_file = file.path();
    r.timeout_ms = BIG_TIMEOUT_MS;
    return run_host(r);
}

}  // namespace

// Without a part size asked for, text splits from 12 MiB on and a file of
// streams, which holds many times its size in text, from 3 MiB on.
TEST(SplitRun, SplitsTextFrom12MiBAndStreamsFrom3MiB) {
    const std::string text = scrambled_text(5 << 20);
    const input_file small(text);
    EXPECT_EQ(run_reported(small, "lacks ~~~~~").err.find("part "), std::string::npos);
    const input_file large(text + text + text);
    const host_outcome parts = run_reported(large, "lacks ~~~~~");
    EXPECT_EQ(parts.status, 0) << parts.err;
    EXPECT_NE(parts.err.find("part 2 of "), std::string::npos) << parts.err;

    const host_outcome streams = run_over(small, {"compress"}, 1 << 20);
    ASSERT_EQ(streams.status, 0) << streams.err;
    ASSERT_GE(streams.out.size(), std::size_t{3} << 20) << "the text compresses too well for this test";
    const input_file compressed(streams.out);
    const host_outcome back = run_reported(compressed, "decompress");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.err.find("part 2 of "), std::string::npos) << back.err;
    EXPECT_TRUE(back.out == text);
}
