// The whole system started by pipeline-host: the real manager and services,
// a user's answers and lines on descriptor 0, and everything that comes back
// on descriptor 1, byte for byte.
#include "host_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace host_test;

namespace {

// Runs the whole system once for each row of a table and compares what comes back with text put
// together from small builders. Each builder gives one piece of the manager's dialogue, so a row
// lists the prompts, stop lines and wiring lines in the order they must appear, followed by the
// data that passed the stages. The run's own status and the closing report on descriptor 2 are
// checked as well.
const std::string NUL_LINE("\0\n", 2);  // a line whose first byte is NUL
// Both strings give their length, because a constructor without it would stop at the NUL and make
// an empty string.
const std::string MARKER("\0\n", 2);    // what the last stage writes at the end

std::string greeting() {
    return "Function pipelines made easy!\n"
           "available functions include:\n0: contains\n1: word-count\n2: lacks\n3: compress\n4: decompress\n";
}

// The ids are the digits still open to choice, without separators: after 2 is taken from 01234,
// the next prompt shows 0134.
std::string prompt(const std::string& ids) {
    return "Which function do you wish to include?  Available: [" + ids + "] (Enter an empty line to stop configuration)\n";
}

// In the rows below, a service's via descriptor is the writing end of its own channel and the next
// number the reading end. With contains before lacks, contains writes to 7, the via of lacks, and
// lacks reads from 8.
std::string wiring(const std::string& name, int in, int out, int via) {
    return "Setting " + name + " to read from " + std::to_string(in) + " and write to " + std::to_string(out) +
           " (via " + std::to_string(via) + ")\n";
}

// The line for a service that was not chosen: the same wording, with 65535 in both places.
std::string stop(const std::string& name, int via) { return wiring(name, 65535, 65535, via); }

std::string configure(const std::string& name) { return "How do you want to configure '" + name + "'?\n"; }

struct pipeline_case {
    std::string name;
    std::string input;
    std::string output;  // descriptor 1, whole
    // The exit status of pipeline-host itself, which differs from those in the report: a good run
    // ends with 0 although the service reports 1, and a service status of 3 makes it 1.
    int status;
    std::vector<std::string> report;  // --report: the last lines on descriptor 2
    // May stand anywhere on descriptor 2, unlike the report, which has to come last.
    std::string says = "";            // also on descriptor 2
};

void PrintTo(const pipeline_case& c, std::ostream* os) { *os << c.name; }

// Takes whole phrases, so that a stage can also be reported as killed. The other three stages end
// with status 0 in each row.
std::vector<std::string> report_with(const std::string& manager, const std::string& contains,
                                     const std::string& lacks) {
    return {"service: " + manager,        "contains: " + contains,       "word-count: exit status 0",
            "lacks: " + lacks,            "compress: exit status 0",     "decompress: exit status 0"};
}

// The short form for runs in which contains ends with 0 and nothing is killed: it takes bare
// numbers and adds the words.
std::vector<std::string> report_with(const std::string& manager, const std::string& lacks) {
    return report_with("exit status " + manager, "exit status 0", "exit status " + lacks);
}

const std::string KILLED_BY_HOST = "killed by signal 9 (SIGKILL), ended by pipeline-host";

// Two prompts, because the empty line that ends the choosing answers the second one. The stop
// lines follow the menu's order, with lacks left out.
const std::string LACKS_ALONE_DIALOGUE = greeting() + prompt("01234") + prompt("0134") + stop("contains", 3) +
                                         stop("word-count", 5) + stop("compress", 9) + stop("decompress", 11) +
                                         "function pipeline: lacks\n" + configure("lacks") + wiring("lacks", 0, 1, 7);

// Input is read as choices, an empty line, one pattern for each chosen filter, then data. In the
// first row 2 picks lacks and abc is its pattern, so xabcy is dropped and "keep me" passes. In the
// row with word-count the patterns are a and b: only "a x y" has an a and no b, hence the count 3.
// The 57 after an invalid choice is the character code of the typed 9.
const pipeline_case PIPELINE_CASES[] = {
    {"LacksAloneDropsTheLinesWithItsPatternUntilTheEndLine",
     "2\n\nabc\nxabcy\nkeep me\n\n" + NUL_LINE + "not read\n",
     LACKS_ALONE_DIALOGUE + "keep me\n" + MARKER, 0, report_with("1", "0")},
    {"LacksAloneEndsAtTheEndOfInputWithItsMarkerAndAStageFailure",
     "2\n\nabc\nxabcy\nkeep me\n",
     LACKS_ALONE_DIALOGUE + "keep me\n" + MARKER, 3, report_with("1", "4")},
    {"ContainsThenLacksPassOnlyTheLinesWithTheOneAndWithoutTheOther",
     "0\n2\n\nfoo\nbar\nfoo one\nfoo bar\ntwo\nfoobar\nxfoo\n" + NUL_LINE,
     greeting() + prompt("01234") + prompt("1234") + prompt("134") + stop("word-count", 5) + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: contains lacks\n" + configure("contains") +
         configure("lacks") + wiring("contains", 0, 7, 3) + wiring("lacks", 8, 1, 7) + "foo one\nxfoo\n" + MARKER,
     0, report_with("1", "0")},
    {"ContainsLacksAndWordCountCountTheWordsOfTheLinesLeft",
     "0\n2\n1\n\na\nb\na x y\na b\nc\naa bb\n" + NUL_LINE,
     greeting() + prompt("01234") + prompt("1234") + prompt("134") + prompt("34") + stop("compress", 9) +
         stop("decompress", 11) + "function pipeline: contains lacks word-count\n" + configure("contains") +
         configure("lacks") + wiring("contains", 0, 7, 3) + wiring("lacks", 8, 5, 7) + wiring("word-count", 6, 1, 5) +
         "3\n" + MARKER,
     0, report_with("1", "0")},
    {"AnInvalidChoiceStopsEveryServiceAndIsADialogueFailure",
     "9\n",
     greeting() + prompt("01234") + "Invalid function! 57\n" + stop("contains", 3) + stop("word-count", 5) +
         stop("lacks", 7) + stop("compress", 9) + stop("decompress", 11),
     1, report_with("3", "0")},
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
     "pipeline-host: service ended with status 3, so the run cannot finish; ended the programs still running "
     "after 2 seconds: contains lacks\n"},
};

// Empty lines are kept, but text after the last newline is dropped: "a\nb" gives only "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class PipelineRun : public testing::TestWithParam<pipeline_case> {};

}  // namespace

TEST_P(PipelineRun, WritesExactlyTheExpectedBytesAndEndsWithTheTablesStatus) {
    const pipeline_case& c = GetParam();
    host_run r;
    r.path = PIPELINE_HOST;
    r.args = {"--report"};
    r.input = c.input;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    // A run ended by a signal has no exit status to compare, so the test stops here.
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.out, c.output);
    EXPECT_EQ(o.status, c.status) << o.err;
    const std::vector<std::string> said = lines_of(o.err);
    // Without this check, a short error output would make the subtraction below point before the
    // first line.
    ASSERT_GE(said.size(), c.report.size()) << o.err;
    // Only the tail is compared: with seven lines said and six in the report, the first is
    // skipped. The cast keeps the negated size signed.
    EXPECT_EQ(std::vector<std::string>(said.end() - static_cast<long>(c.report.size()), said.end()), c.report);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Whole, PipelineRun, testing::ValuesIn(PIPELINE_CASES),
                         [](const testing::TestParamInfo<pipeline_case>& info) { return info.param.name; });
