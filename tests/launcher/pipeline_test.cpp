// The whole system started by pipeline-host: the real manager and services,
// a user's answers and lines on descriptor 0, and everything that comes back
// on descriptor 1, byte for byte; each run also under --trace, which must
// change nothing the programs see and record what crossed the channels.
#include "host_run.h"
#include "probe_dir.h"
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace host_test;

namespace {

const std::string NUL_LINE("\0\n", 2);  // a line whose first byte is NUL
const std::string MARKER("\0\n", 2);    // what the last stage writes at the end

std::string greeting() {
    return "Function pipelines made easy!\n"
           "available functions include:\n0: contains\n1: word-count\n2: lacks\n3: compress\n4: decompress\n";
}

std::string prompt(const std::string& ids) {
    return "Which function do you wish to include?  Available: [" + ids + "] (Enter an empty line to stop configuration)\n";
}

std::string wiring(const std::string& name, int in, int out, int via) {
    return "Setting " + name + " to read from " + std::to_string(in) + " and write to " + std::to_string(out) +
           " (via " + std::to_string(via) + ")\n";
}

std::string stop(const std::string& name, int via) { return wiring(name, 65535, 65535, via); }

std::string configure(const std::string& name) { return "How do you want to configure '" + name + "'?\n"; }

std::string stop_pair() { return descriptor_pair(65535, 65535); }

using channel_streams = std::array<std::string, TRACED_CHANNELS>;

struct pipeline_case {
    std::string name;
    std::string input;
    std::string output;  // descriptor 1, whole
    int status;
    std::vector<std::string> report;  // --report: the last lines on descriptor 2
    std::string says = "";            // also on descriptor 2
    // Under --trace: everything that crossed each channel, when given.
    std::optional<channel_streams> crossed = std::nullopt;
};

void PrintTo(const pipeline_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> report_with(const std::string& manager, const std::string& contains,
                                     const std::string& lacks) {
    return {"service: " + manager,        "contains: " + contains,       "word-count: exit status 0",
            "lacks: " + lacks,            "compress: exit status 0",     "decompress: exit status 0"};
}

std::vector<std::string> report_with(const std::string& manager, const std::string& lacks) {
    return report_with("exit status " + manager, "exit status 0", "exit status " + lacks);
}

const std::string KILLED_BY_HOST = "killed by signal 9 (SIGKILL), ended by pipeline-host";

const std::string LACKS_ALONE_DIALOGUE = greeting() + prompt("01234") + prompt("0134") + stop("contains", 3) +
                                         stop("word-count", 5) + stop("compress", 9) + stop("decompress", 11) +
                                         "function pipeline: lacks\n" + configure("lacks") + wiring("lacks", 0, 1, 7);

const pipeline_case PIPELINE_CASES[] = {
    {"LacksAloneDropsTheLinesWithItsPatternUntilTheEndLine",
     "2\n\nabc\nxabcy\nkeep me\n\n" + NUL_LINE + "not read\n",
     LACKS_ALONE_DIALOGUE + "keep me\n" + MARKER, 0, report_with("1", "0")},
    {"LacksAloneEndsAtTheEndOfInputWithItsMarkerAndAStageFailure",
     "2\n\nabc\nxabcy\nkeep me\n",
     LACKS_ALONE_DIALOGUE + "keep me\n" + MARKER, 3, report_with("1", "4"),
     "pipeline-host: the input ended, so lacks ended with status 4 and the run with 3\n"},
    {"ContainsThenLacksPassOnlyTheLinesWithTheOneAndWithoutTheOther",
     "0\n2\n\nfoo\nbar\nfoo one\nfoo bar\ntwo\nfoobar\nxfoo\n" + NUL_LINE,
     greeting() + prompt("01234") + prompt("1234") + prompt("134") + stop("word-count", 5) + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: contains lacks\n" + configure("contains") +
         configure("lacks") + wiring("contains", 0, 7, 3) + wiring("lacks", 8, 1, 7) + "foo one\nxfoo\n" + MARKER,
     0, report_with("1", "0"), "",
     // contains's configuration and pair; lacks's, then the lines that
     // contains passes on and its marker.
     channel_streams{"foo\n" + descriptor_pair(7, 0), stop_pair(),
                     "bar\n" + descriptor_pair(1, 8) + "foo one\nfoo bar\nfoobar\nxfoo\n" + MARKER, stop_pair(),
                     stop_pair()}},
    {"ContainsLacksAndWordCountCountTheWordsOfTheLinesLeft",
     "0\n2\n1\n\na\nb\na x y\na b\nc\naa bb\n" + NUL_LINE,
     greeting() + prompt("01234") + prompt("1234") + prompt("134") + prompt("34") + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: contains lacks word-count\n" + configure("contains") +
         configure("lacks") + wiring("contains", 0, 7, 3) + wiring("lacks", 8, 5, 7) + wiring("word-count", 6, 1, 5) +
         "3\n" + MARKER,
     0, report_with("1", "0"), "",
     channel_streams{"a\n" + descriptor_pair(7, 0), descriptor_pair(1, 6) + "a x y\n" + MARKER,
                     "b\n" + descriptor_pair(5, 8) + "a x y\na b\naa bb\n" + MARKER, stop_pair(), stop_pair()}},
    {"AnInvalidChoiceStopsEveryServiceAndIsADialogueFailure",
     "9\n",
     greeting() + prompt("01234") + "Invalid function! 57\n" + stop("contains", 3) + stop("word-count", 5) +
         stop("lacks", 7) + stop("compress", 9) + stop("decompress", 11),
     1, report_with("3", "0")},
    // The end of input at the first prompt ends the choice with nothing
    // chosen; said as the end of input it is.
    {"EndOfInputAtTheFirstPromptIsSaidAsSuch",
     "",
     greeting() + prompt("01234") + "no functions configured.\n" + stop("contains", 3) + stop("word-count", 5) +
         stop("lacks", 7) + stop("compress", 9) + stop("decompress", 11),
     1, report_with("5", "0"),
     "pipeline-host: service ended with status 5: the input ended before a function was chosen\n"},
    // Once every other writer of its channel is gone, a chosen stage left
    // without its wiring sees the end of its channel and ends by itself.
    {"EndOfInputAtTheOnlyConfigurationPromptLeavesTheStageToEndByItself",
     "2\n\n",
     greeting() + prompt("01234") + prompt("0134") + stop("contains", 3) + stop("word-count", 5) + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: lacks\n" + configure("lacks"),
     1, report_with("3", "5")},
    // Two chosen stages left without wiring each hold a way into the other's
    // channel: neither can end by itself, so pipeline-host ends them.
    {"EndOfInputAtTheConfigurationOfTwoStagesEndsThemAfterTheGracePeriod",
     "0\n2\n\n",
     greeting() + prompt("01234") + prompt("1234") + prompt("134") + stop("word-count", 5) + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: contains lacks\n" + configure("contains"),
     1, report_with("exit status 3", KILLED_BY_HOST, KILLED_BY_HOST),
     "pipeline-host: service ended with status 3: the input ended before a configuration line, so the run "
     "cannot finish; ended the programs still running after 2 seconds: contains lacks\n"},
    // A configuration of 50 bytes or more: the manager's read fails, and the
    // rest of that line is what is left on descriptor 0.
    {"AConfigurationOverTheLimitIsTheOneCauseSaid",
     "2\n\n" + std::string(60, 'c') + "\nmore\n",
     greeting() + prompt("01234") + prompt("0134") + stop("contains", 3) + stop("word-count", 5) + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: lacks\n" + configure("lacks"),
     1, report_with("3", "5"), "pipeline-host: service ended with status 3: a configuration line was over 49 bytes\n"},
    // `cat notes | pipeline-host` with the stages forgotten: the manager takes
    // the file for its answers.
    {"AFileTakenForTheAnswersGetsAWordOnWhereTheStagesGo",
     "# notes\nsome text\n",
     greeting() + prompt("01234") + "Invalid function! 35\n" + stop("contains", 3) + stop("word-count", 5) +
         stop("lacks", 7) + stop("compress", 9) + stop("decompress", 11),
     1, report_with("3", "0"),
     "pipeline-host: service ended with status 3: an answer named no function\n"
     "pipeline-host: with no STAGE the manager takes descriptor 0 for its answers; to run it through functions, "
     "name them: pipeline-host 'contains foo' < FILE\n"},
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Descriptor 2 without the report of --report (its last six lines).
std::string without_report(const std::string& err) {
    std::vector<std::string> lines = lines_of(err);
    lines.resize(lines.size() < 6 ? 0 : lines.size() - 6);
    std::string rest;
    for (const std::string& line : lines) rest += line + "\n";
    return rest;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file name for a trace, removed again at the end of the test.
class trace_file {
public:
    trace_file() {
        std::string templ = (std::filesystem::temp_directory_path() / "pipeline-host-trace-XXXXXX").string();
        const int fd = ::mkstemp(templ.data());
        if (fd >= 0) ::close(fd);
        path_ = templ;
    }
    ~trace_file() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    std::string text() const { return read_file(path_); }

private:
    std::string path_;
};

enum class channels { plain, traced };

void PrintTo(channels c, std::ostream* os) { *os << (c == channels::plain ? "plain" : "traced"); }

std::string name_of(const testing::TestParamInfo<channels>& info) {
    return info.param == channels::plain ? "Plain" : "Traced";
}

host_run run_of(const std::string& host, const std::string& input, channels c, const trace_file& trace) {
    host_run r;
    r.path = host;
    r.args = {"--report"};
    if (c == channels::traced) r.args.insert(r.args.end(), {"--trace", trace.path()});
    r.input = input;
    return r;
}

void expect_outcome(const pipeline_case& c, const host_outcome& o) {
    ASSERT_FALSE(o.timed_out) << o.err;
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.out, c.output);
    EXPECT_EQ(o.status, c.status) << o.err;
    const std::vector<std::string> said = lines_of(o.err);
    ASSERT_GE(said.size(), c.report.size()) << o.err;
    EXPECT_EQ(std::vector<std::string>(said.end() - static_cast<long>(c.report.size()), said.end()), c.report);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
}

class PipelineRun : public testing::TestWithParam<pipeline_case> {};

// Where the real programs are: beside the pipeline-host that was built.
std::string built(const std::string& name) {
    return (std::filesystem::path(PIPELINE_HOST).parent_path() / name).string();
}

}  // namespace

// The same input with plain channels and under --trace, side by side: both
// runs give the expected bytes and status, the same as each other, and the
// trace is well formed and holds what crossed each channel.
TEST_P(PipelineRun, WritesExactlyTheExpectedBytesAndEndsWithTheTablesStatusTracedOrNot) {
    const pipeline_case& c = GetParam();
    const trace_file trace;
    auto plain_run = std::async(std::launch::async, [&] {
        return run_host(run_of(PIPELINE_HOST, c.input, channels::plain, trace));
    });
    const host_outcome traced = run_host(run_of(PIPELINE_HOST, c.input, channels::traced, trace));
    const host_outcome plain = plain_run.get();
    {
        SCOPED_TRACE("plain");
        expect_outcome(c, plain);
    }
    {
        SCOPED_TRACE("traced");
        expect_outcome(c, traced);
    }
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(without_report(traced.err), without_report(plain.err));
    EXPECT_EQ(traced.status, plain.status);

    const parsed_trace t = read_trace(trace.text());
    EXPECT_TRUE(t.problems.empty()) << testing::PrintToString(t.problems) << "\n" << trace.text();
    if (c.crossed) {
        for (int i = 0; i < TRACED_CHANNELS; ++i)
            EXPECT_EQ(testing::PrintToString(t.streams[i]), testing::PrintToString((*c.crossed)[i]))
                << "ch" << i << "\n" << trace.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Whole, PipelineRun, testing::ValuesIn(PIPELINE_CASES),
                         [](const testing::TestParamInfo<pipeline_case>& info) { return info.param.name; });

class PipelineRunBroken : public testing::TestWithParam<channels> {};

// contains, lacks, word-count; lacks is killed once everything is wired.
// contains then fails to write into lacks' channel, word-count sees the end
// of its channel once the other writers are gone, and the run ends with the
// status of the kill and the report.
TEST_P(PipelineRunBroken, EndsWithinSecondsWithTheReportWhenAMiddleStageIsKilled) {
    const std::string dialogue = greeting() + prompt("01234") + prompt("1234") + prompt("134") + prompt("34") +
                                 stop("compress", 9) + stop("decompress", 11) +
                                 "function pipeline: contains lacks word-count\n" + configure("contains") +
                                 configure("lacks") + wiring("contains", 0, 7, 3) + wiring("lacks", 8, 5, 7) +
                                 wiring("word-count", 6, 1, 5);
    const trace_file trace;
    host_run r = run_of(PIPELINE_HOST, "0\n2\n1\n\na\nb\na x y\na b\nc\n" + NUL_LINE, GetParam(), trace);
    r.interrupt_after_lines = static_cast<int>(lines_of(dialogue).size());
    r.interrupt = SIGKILL;
    r.interrupt_program = "lacks";
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 128 + SIGKILL) << o.err;
    EXPECT_TRUE(o.out.starts_with(dialogue)) << o.out;
    const std::vector<std::string> said = lines_of(o.err);
    ASSERT_GE(said.size(), 6u) << o.err;
    EXPECT_EQ(said[said.size() - 6], "service: exit status 1");
    EXPECT_EQ(said[said.size() - 3], "lacks: killed by signal 9 (SIGKILL)");
    if (GetParam() == channels::traced) {
        const parsed_trace t = read_trace(trace.text());
        EXPECT_TRUE(t.problems.empty()) << testing::PrintToString(t.problems);
        EXPECT_NE(t.find(2, "gone"), nullptr) << trace.text();
    }
}

// contains and then, as the last stage, a stand-in for lacks that takes its
// configuration and pair and ends at once. contains writes into the channel
// of a stage that has ended: the write fails at once, and contains ends with
// the status of a failed write instead of blocking. Its lines come only once
// lacks has ended and, under --trace, pipeline-host has seen it end (from
// then on a write into the channel fails): contains's pause after its
// wiring is no bound on how long a busy machine takes to get there.
TEST_P(PipelineRunBroken, MakesTheUpstreamWriterFailCleanlyWhenTheLastStageEndsEarly) {
    probe_dir d;
    d.use("service", built("service"));
    d.use("contains", built("contains"));
    d.plan("lacks", "take 8 12\nexit 0\n");  // "bar\n" and the pair
    d.plan("word-count", "take 6 8\nexit 0\n");
    d.plan("compress", "take 10 8\nexit 0\n");
    d.plan("decompress", "take 12 8\nexit 0\n");
    const trace_file trace;
    host_run r = run_of(d.host(), "0\n2\n\nfoo\nbar\n", GetParam(), trace);
    r.rest = "foo one\nfoo two\n" + NUL_LINE;
    r.rest_when = [&](pid_t host) {
        if (GetParam() == channels::traced) return read_trace(trace.text()).find(2, "gone") != nullptr;
        return d.ran("lacks") && !still_running(host, "lacks");
    };
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << "contains blocked on the channel of a stage that had ended\n" << o.err;
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(o.out, greeting() + prompt("01234") + prompt("1234") + prompt("134") + stop("word-count", 5) +
                         stop("compress", 9) + stop("decompress", 11) + "function pipeline: contains lacks\n" +
                         configure("contains") + configure("lacks") + wiring("contains", 0, 7, 3) +
                         wiring("lacks", 8, 1, 7));
    EXPECT_EQ(d.read("lacks", ".got"), "took 12\n");
    EXPECT_NE(o.err.find("tried writing to 7\ntransmit failed\n"), std::string::npos) << o.err;
    const std::vector<std::string> said = lines_of(o.err);
    ASSERT_GE(said.size(), 6u) << o.err;
    EXPECT_EQ(said[said.size() - 5], "contains: exit status 3");
    EXPECT_EQ(said[said.size() - 3], "lacks: exit status 0");
}

INSTANTIATE_TEST_SUITE_P(Both, PipelineRunBroken, testing::Values(channels::plain, channels::traced), name_of);
