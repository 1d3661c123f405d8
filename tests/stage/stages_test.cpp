// The stage programs as processes: control channel, line stream, marker and
// exit statuses. Every wired run waits 2 seconds after its pair, so each run
// pushes a whole table of lines through and checks all of them at once.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace std::string_literals;

// The wire restated by hand on purpose, here and in the pairs below: an
// independent expectation of the numbers a stage must accept, not a copy of
// tul/wire.h that would follow it into a mistake.
constexpr int STOP_FD = 65535;
const std::string MARKER = "\0\n"s;

// Channel index of each service, as the manager numbers them.
constexpr int CONTAINS = 0;
constexpr int WORD_COUNT = 1;
constexpr int LACKS = 2;
constexpr int COMPRESS = 3;
constexpr int DECOMPRESS = 4;

// A line of input and what a stage writes for it.
struct line_case {
    std::string line;      // without its newline
    std::string expected;  // output for it, newline included, or empty
};

std::string lines_of(const std::vector<line_case>& table) {
    std::string s;
    for (const auto& c : table) s += c.line + "\n";
    return s;
}

std::string expected_of(const std::vector<line_case>& table) {
    std::string s;
    for (const auto& c : table) s += c.expected;
    return s;
}

// Runs `program` at channel `index` as the only stage: pair write 1, read 0,
// with `config` (if given) ahead of it, and `input` on descriptor 0.
support::outcome run_alone(const std::string& program, int index, const std::string& config, bool has_config,
                           const std::string& input) {
    support::launch l;
    l.program = program;
    l.channel[index] = (has_config ? config + "\n" : "") + support::pair(1, 0);
    l.input = input;
    return support::run(l);
}

void expect_clean_exit(const support::outcome& o, int status) {
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.status, status);
}

// The host reads ahead on a stage's own channel, which no one else reads, so
// the bytes after what the stage consumed there (after its marker line or its
// stop message) may be gone when it ends, all of them or a first part. What is
// left can only be an end part of those bytes. (Descriptor 0 is never read
// ahead: what follows there stays, byte-exact, for the next reader.)
void expect_left_after_read_ahead(const std::string& left, const std::string& after) {
    EXPECT_TRUE(after.ends_with(left)) << "left on the channel: " << testing::PrintToString(left);
}

const std::string line_1023 = std::string(1021, 'x') + "cd";
const std::string line_1024 = std::string(1024, 'y');

// ---- lacks -------------------------------------------------------------------

TEST(Lacks, DropsLinesHoldingThePatternAndStopsAtTheMarkerLine) {
    const std::vector<line_case> table = {
        {"xcdy", ""},
        {"xcy", "xcy\n"},
        {"cd", ""},
        {"c", "c\n"},
        {"", ""},
        {"zzzcd", ""},                // match at the very end
        {"CD", "CD\n"},               // case-sensitive
        {"ab\0cd"s, "ab\n"},          // bytes after a NUL are neither searched nor written
        {"dc\r", "dc\r\n"},           // a carriage return belongs to the line
        {line_1023, ""},              // longest line, matched at its end
        {line_1023.substr(0, 1021) + "c", line_1023.substr(0, 1021) + "c\n"},
        {"\xC8\xFF", "\xC8\xFF\n"},
    };
    const std::string after = "after the marker\nmore\n";
    auto o = run_alone("lacks", LACKS, "cd", true, lines_of(table) + "\0ignored\n"s + after);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, expected_of(table) + MARKER);
    EXPECT_EQ(o.input_left, after);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.channel[LACKS], "");
}

TEST(Lacks, AsALaterStageReadsItsLinesFromItsOwnChannelAfterThePair) {
    // Empty pattern: every non-empty line is dropped, only the marker remains.
    support::launch l;
    l.program = "lacks";
    l.channel[LACKS] = "\n"s + support::pair(1, 8) + "x\ncd\n\n \n"s + MARKER + "tail\n";
    l.input = "typed ahead\n";
    auto o = support::run(l);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, MARKER);
    expect_left_after_read_ahead(o.channel[LACKS], "tail\n");
    EXPECT_EQ(o.input_left, "typed ahead\n");
}

TEST(Lacks, EndOfInputWithoutAMarkerStillWritesTheMarkerAndFails) {
    auto o = run_alone("lacks", LACKS, "cd", true, "keep\ncd\nhalf a line");
    expect_clean_exit(o, 4);
    EXPECT_EQ(o.out, "keep\n" + MARKER);
}

TEST(Lacks, AnOverlongLineWritesTheMarkerFailsAndLeavesTheRestUnread) {
    auto o = run_alone("lacks", LACKS, "cd", true, "keep\n" + line_1024 + "\nnext\n");
    expect_clean_exit(o, 4);
    EXPECT_EQ(o.out, "keep\n" + MARKER);
    // 1023 bytes stored plus the one that did not fit; the newline stays.
    EXPECT_EQ(o.input_left, "\nnext\n");
}

TEST(Lacks, StopFdAsTheReadHalfIsNoStopAndFailsAtTheFirstRead) {
    support::launch l;
    l.program = "lacks";
    l.channel[LACKS] = "cd\n" + support::pair(1, STOP_FD);
    l.input = "never read\n";
    auto o = support::run(l);
    expect_clean_exit(o, 4);
    EXPECT_EQ(o.out, MARKER);
    EXPECT_EQ(o.input_left, "never read\n");
}

// ---- contains -----------------------------------------------------------------

TEST(Contains, PassesOnlyLinesHoldingThePatternFromItsOwnChannel) {
    const std::vector<line_case> table = {
        {"xcdy", "xcdy\n"},
        {"xcy", ""},
        {"cd", "cd\n"},
        {"", ""},
        {"zzzcd", "zzzcd\n"},
        {"CD", ""},
        {"cd\0x"s, "cd\n"},
        {"ab\0cd"s, ""},
        {"c", ""},  // pattern longer than the line
        {line_1023, line_1023 + "\n"},
    };
    support::launch l;
    l.program = "contains";
    l.channel[CONTAINS] = "cd\n" + support::pair(1, 4) + lines_of(table) + MARKER + "tail\n";
    auto o = support::run(l);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, expected_of(table) + MARKER);
    expect_left_after_read_ahead(o.channel[CONTAINS], "tail\n");
}

TEST(Contains, FeedsTheNextStagesChannelAndEndsItOnEndOfInput) {
    // First stage before lacks: it reads descriptor 0 and writes into lacks'
    // control descriptor, 7. An empty pattern passes every non-empty line.
    support::launch l;
    l.program = "contains";
    l.channel[CONTAINS] = "\n" + support::pair(7, 0);
    l.input = "one\n\ntwo \n" + line_1023 + "\nno newline";
    auto o = support::run(l);
    expect_clean_exit(o, 4);
    EXPECT_EQ(o.channel[LACKS], "one\ntwo \n" + line_1023 + "\n" + MARKER);
    EXPECT_EQ(o.out, "");
}

// ---- word-count --------------------------------------------------------------

TEST(WordCount, CountsRunsBetweenAllSeparatorBytesUpToTheMarker) {
    const std::string text =
        "one two\tthree\rfour\vfive\ffive-and-a-half  six\n"  // 7
        "\n"
        " \t\r\v\f\n"                                          // 0
        "  lead and trail  \n"                                 // 3
        "x\0hidden words\n"s                                   // 1: NUL ends the line
        "\xC8\xC8 \x80\n"                                      // 2: high bytes are word bytes
        + line_1023 + "\n";                                    // 1
    const std::string after = "not counted\n";
    auto o = run_alone("word-count", WORD_COUNT, "", false, text + MARKER + after);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, "14\n" + MARKER);
    EXPECT_EQ(o.input_left, after);
}

TEST(WordCount, OnEndOfInputWritesTheCountOfWholeLinesThenTheMarker) {
    auto o = run_alone("word-count", WORD_COUNT, "", false, " \t\n\nhalf a line");
    expect_clean_exit(o, 4);
    EXPECT_EQ(o.out, "0\n" + MARKER);
}

TEST(WordCount, AsALaterStageReadsItsChannelAndWritesIntoTheNext) {
    // Middle stage: reads its own channel (6), writes decompress' control
    // descriptor (11).
    support::launch l;
    l.program = "word-count";
    l.channel[WORD_COUNT] = support::pair(11, 6) + "a b c\nd\n"s + MARKER + "tail\n";
    auto o = support::run(l);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.channel[DECOMPRESS], "4\n" + MARKER);
    expect_left_after_read_ahead(o.channel[WORD_COUNT], "tail\n");
    EXPECT_EQ(o.out, "");
}

// ---- stop message, every stage -------------------------------------------------

struct stop_case {
    std::string program;
    int index;
    std::string message;  // what the manager sends to stop it
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.program; }

class Stop : public testing::TestWithParam<stop_case> {};

TEST_P(Stop, EndsAtOnceWithStatusZeroAndWritesNothing) {
    const stop_case& c = GetParam();
    support::launch l;
    l.program = c.program;
    l.channel[c.index] = c.message + "left\n";
    l.input = "typed\n";
    auto o = support::run(l);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.input_left, "typed\n");
    for (int i = 0; i < support::CHANNELS; ++i) {
        if (i == c.index) expect_left_after_read_ahead(o.channel[i], "left\n");
        else EXPECT_EQ(o.channel[i], "") << "channel " << i;
    }
}

const std::string STOP_PAIR = support::pair(STOP_FD, STOP_FD);

INSTANTIATE_TEST_SUITE_P(
    Stages, Stop,
    testing::Values(stop_case{"contains", CONTAINS, "\n" + STOP_PAIR},
                    stop_case{"word-count", WORD_COUNT, STOP_PAIR},
                    stop_case{"lacks", LACKS, "\n" + STOP_PAIR},
                    // Only the write half decides.
                    stop_case{"lacks", LACKS, "cd\n" + support::pair(STOP_FD, 0)},
                    stop_case{"compress", COMPRESS, STOP_PAIR},
                    stop_case{"decompress", DECOMPRESS, STOP_PAIR}),
    [](const testing::TestParamInfo<stop_case>& info) {
        std::string name = info.param.program + "_" + std::to_string(info.index);
        for (char& ch : name) if (ch == '-') ch = '_';
        return name;
    });

}  // namespace
