// compress and decompress as processes with the host's descriptor
// arrangement. Every wired run waits 2 seconds after its pair, so each case
// pushes a whole stream through one run, and the cases run side by side.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <compressed_stream/compressed_stream.h>

#include "craft.h"
#include "machine_text.h"
#include "process.h"

namespace {

using namespace std::string_literals;

const std::string MARKER = "\0\n"s;
constexpr int COMPRESS = 3;
constexpr int DECOMPRESS = 4;
constexpr int STATUS_BAD_INPUT = 6;

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = s.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(s.substr(from, nl - from));
    return lines;
}

void expect_clean_exit(const support::outcome& o, int status) {
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.status, status);
}

// compress's output must be valid stream lines up to its marker, the marker
// last: 1 to 1023 bytes each, no zero byte, nothing after the marker.
void expect_valid_stream(const std::string& out) {
    ASSERT_GE(out.size(), 2u);
    ASSERT_EQ(out.substr(out.size() - 2), MARKER);
    const std::string body = out.substr(0, out.size() - 2);
    ASSERT_TRUE(body.empty() || body.back() == '\n');
    std::size_t from = 0;
    for (std::size_t nl; (nl = body.find('\n', from)) != std::string::npos; from = nl + 1) {
        const std::string line = body.substr(from, nl - from);
        EXPECT_GE(line.size(), 1u);
        EXPECT_LE(line.size(), 1023u);
        EXPECT_EQ(line.find('\0'), std::string::npos) << "zero byte in output line";
    }
}

// ---- round trips ----------------------------------------------------------------

std::string random_line(std::mt19937& g, std::size_t length) {
    std::string s;
    while (s.size() < length) {
        const auto b = static_cast<char>(1 + g() % 255);
        if (b != '\n') s += b;
    }
    return s;
}

struct trip_case {
    const char* name;
    std::string input;              // what compress reads on descriptor 0
    std::vector<std::string> text;  // the lines that must come back
    int compress_status;
    std::string after = "";         // input behind the marker, never read
};

void PrintTo(const trip_case& c, std::ostream* os) { *os << c.name; }

trip_case mixed() {
    std::mt19937 g(5);
    std::vector<std::string> text;
    for (int i = 0; i < 60; ++i) text.push_back(random_line(g, 1 + g() % 300));  // random bytes
    for (int i = 0; i < 6; ++i) text.push_back(random_line(g, 1023));            // incompressible, longest
    for (int i = 0; i < 200; ++i) text.push_back("again and again the same words " + std::to_string(i % 3));
    text.push_back(std::string(1023, 'z'));
    text.push_back("dc\r");
    text.push_back("\xF1\xFB\xFF\x0E");  // bytes that travel escaped
    // An empty line carries nothing, and a NUL ends a line's text.
    const std::string input = joined(text) + "\n" + "ab\0cd\n"s;
    text.push_back("ab");
    return {"mixed_into_the_next_stages_channel", input + MARKER + "not read\n", text, 0, "not read\n"};
}

trip_case single_line() { return {"single_line", "x\n" + MARKER, {"x"}, 0}; }

trip_case ended_by_end_of_input() {
    std::vector<std::string> text;
    for (int i = 0; i < 50; ++i) text.push_back("the quiet river ran past the garden " + std::to_string(i));
    // The unfinished last line is a failed read, as in every stage.
    return {"ended_by_end_of_input", joined(text) + "no newline", text, 4};
}

// Over a megabyte, all waiting: groups leave before the input ends, so zstd
// takes its full settings.
trip_case real_text(const char* name, const char* root, const char* suffix) {
    const std::vector<std::string> text = support::machine_text(root, suffix, 3 << 19);
    return {name, text.empty() ? "" : joined(text) + MARKER, text, 0};
}

class RoundTrip : public testing::TestWithParam<trip_case> {};

TEST_P(RoundTrip, DecompressGivesBackWhatCompressTookIn) {
    const trip_case& c = GetParam();
    if (c.input.empty()) GTEST_SKIP() << c.name << ": no such files on this machine";
    // compress as the first stage, writing into decompress' control descriptor.
    support::launch first;
    first.program = "compress";
    first.channel[COMPRESS] = support::pair(support::control_fd(DECOMPRESS), 0);
    first.input = c.input;
    first.drain[DECOMPRESS] = true;
    const support::outcome compressed = support::run(first);
    expect_clean_exit(compressed, c.compress_status);
    EXPECT_EQ(compressed.err, "");
    EXPECT_EQ(compressed.out, "");
    EXPECT_EQ(compressed.input_left, c.after);
    expect_valid_stream(compressed.channel[DECOMPRESS]);
    // Shorter than the text whenever there is text worth the name.
    if (joined(c.text).size() > 10000) {
        EXPECT_LT(compressed.channel[DECOMPRESS].size(), joined(c.text).size());
    }

    // decompress as the last stage, reading its own channel after its pair.
    support::launch last;
    last.program = "decompress";
    last.channel[DECOMPRESS] = support::pair(1, support::channel_read_fd(DECOMPRESS)) + compressed.channel[DECOMPRESS];
    const support::outcome restored = support::run(last);
    expect_clean_exit(restored, 0);
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(restored.out, joined(c.text) + MARKER);
    EXPECT_EQ(restored.channel[DECOMPRESS], "");
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip,
                         testing::Values(mixed(), single_line(), ended_by_end_of_input(),
                                         real_text("c_headers", "/usr/include", ".h"),
                                         real_text("python_sources", "/usr/lib/python3", ".py")),
                         [](const testing::TestParamInfo<trip_case>& info) { return info.param.name; });

// ---- stored streams of every form ------------------------------------------------------

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TUL_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct stored_case {
    const char* name;
    const char* stream;       // the fixture: what compress wrote of today.txt, without the marker
    std::string must_hold;    // what shows the fixture has the form it stands for
};

void PrintTo(const stored_case& c, std::ostream* os) { *os << c.name; }

class StoredStream : public testing::TestWithParam<stored_case> {};

TEST_P(StoredStream, DecompressRestoresIt) {
    const stored_case& c = GetParam();
    const std::string text = fixture("today.txt");
    const std::string stream = fixture(c.stream);
    ASSERT_FALSE(text.empty());
    ASSERT_NE(stream.find(c.must_hold), std::string::npos) << c.name << ": the fixture lost its form";
    support::launch l;
    l.program = "decompress";
    l.channel[DECOMPRESS] = support::pair(1, support::channel_read_fd(DECOMPRESS)) + stream + MARKER;
    const support::outcome o = support::run(l);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, text + MARKER);
}

// today.compressed: every line a group of its own, escaped (short and long
// lines, high bytes, a group cut into two output lines). grouped.compressed:
// deflate groups with stand-ins, as compress wrote them when its input paused
// after the 2nd and the 5th line (four groups, one cut into two output lines,
// and the end group). zstd_groups.compressed: zstd groups at level 8 over a
// 2 MiB window, paused alike (three groups, one cut into two output lines,
// and the end group).
INSTANTIATE_TEST_SUITE_P(Programs, StoredStream,
                         testing::Values(stored_case{"one_line_groups", "today.compressed", "\x0e+\n"},
                                         stored_case{"deflate_groups", "grouped.compressed", "\x0e" "2\n"},
                                         stored_case{"zstd_groups_2_mib_window", "zstd_groups.compressed",
                                                     "\x0e" "3\n"}),
                         [](const testing::TestParamInfo<stored_case>& info) { return info.param.name; });

// ---- streams one after another ----------------------------------------------------

struct concatenated_case {
    const char* name;
    std::vector<const char*> streams;  // fixtures, each what compress wrote of today.txt
    std::string after = "";            // input after them, before the marker
    std::string err = "";              // the message, for input after them that is no stream
};

void PrintTo(const concatenated_case& c, std::ostream* os) { *os << c.name; }

class Concatenated : public testing::TestWithParam<concatenated_case> {};

// As gzip reads members: a format line after an end group begins the next
// stream, and the texts follow one another. Anything else there is refused
// at its line, after the streams' text.
TEST_P(Concatenated, DecompressGivesBackEachStreamsTextInTurn) {
    const concatenated_case& c = GetParam();
    const std::string text = fixture("today.txt");
    std::string input, expected;
    for (const char* name : c.streams) {
        input += fixture(name);
        expected += text;
    }
    support::launch l;
    l.program = "decompress";
    l.channel[DECOMPRESS] = support::pair(1, support::channel_read_fd(DECOMPRESS)) + input + c.after + MARKER;
    const support::outcome o = support::run(l);
    expect_clean_exit(o, c.err.empty() ? 0 : STATUS_BAD_INPUT);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, expected + MARKER);
}

constexpr std::size_t FIXTURE_LINES = 6;  // in zstd_groups.compressed

INSTANTIATE_TEST_SUITE_P(
    Programs, Concatenated,
    testing::Values(concatenated_case{"two", {"zstd_groups.compressed", "zstd_groups.compressed"}},
                    concatenated_case{"three_of_both_forms_with_format_lines",
                                      {"zstd_groups.compressed", "grouped.compressed", "zstd_groups.compressed"}},
                    concatenated_case{"two_then_a_stream_without_a_format_line",
                                      {"zstd_groups.compressed", "zstd_groups.compressed"},
                                      fixture("today.compressed"),
                                      "decompress: data after the end of the compressed stream at input line " +
                                          std::to_string(2 * FIXTURE_LINES + 1) + "\n"},
                    concatenated_case{"one_then_a_format_line_alone", {"zstd_groups.compressed"}, "\x0e" "3\n",
                                      "decompress: truncated data (the marker came before the end of the compressed "
                                      "stream) at input line " +
                                          std::to_string(FIXTURE_LINES + 2) + "\n"}),
    [](const testing::TestParamInfo<concatenated_case>& info) { return info.param.name; });

// ---- line by line ----------------------------------------------------------------

TEST(Compress, WritesWhatCarriesTheWaitingLinesBeforeItWaitsForMore) {
    // The input stays open after two lines, as when a user stops typing: the
    // group of both lines, which were waiting together when compress began
    // to read, must be out while compress waits for a third line. The run
    // ends by the harness' time-out.
    const std::vector<std::string> two = {"typed first", "typed second"};
    const std::string stream = craft::grouped_stream({two});
    support::launch l;
    l.program = "compress";
    l.channel[COMPRESS] = support::pair(1, 0);
    l.input = joined(two);
    l.end_input = false;
    l.timeout_ms = 5000;
    const support::outcome o = support::run(l);
    EXPECT_TRUE(o.timed_out);
    EXPECT_EQ(o.out, stream.substr(0, stream.rfind('\n', stream.size() - 2) + 1));  // all but the end group
}

TEST(Compress, SendsLinesArrivingInBulkInGroupsOfAtMostTheGroupLimit) {
    // About 200 KB of lines, all written into compress's channel at once:
    // compress holds no more than a group's worth before it sends.
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + " of a text that arrives in bulk\n";
    support::launch l;
    l.program = "compress";
    l.channel[COMPRESS] = support::pair(1, support::channel_read_fd(COMPRESS)) + text + MARKER;
    const support::outcome o = support::run(l);
    expect_clean_exit(o, 0);
    expect_valid_stream(o.out);
    compressed_stream::decoder* d = compressed_stream::start_decoder();
    std::vector<std::size_t> group_sizes;
    std::string restored;
    for (const std::string& line : lines_of(o.out.substr(0, o.out.size() - MARKER.size()))) {
        const auto s = compressed_stream::decode_line(*d, line.data(), line.size());
        ASSERT_NE(s, compressed_stream::step::failed);
        if (s != compressed_stream::step::lines) continue;
        std::size_t length = 0;
        const char* lines = compressed_stream::decoded_lines(*d, length);
        restored.append(lines, length);
        group_sizes.push_back(length);
    }
    EXPECT_EQ(compressed_stream::finish(*d), compressed_stream::fault::none);
    compressed_stream::release(d);
    EXPECT_TRUE(restored == text) << restored.size() << " bytes of " << text.size();
    EXPECT_GE(group_sizes.size(), (text.size() + compressed_stream::GROUP_LIMIT - 1) / compressed_stream::GROUP_LIMIT);
    for (const std::size_t size : group_sizes) EXPECT_LE(size, compressed_stream::GROUP_LIMIT);
    EXPECT_LT(o.out.size(), text.size() / 4);
}

// ---- decompress on bad input -------------------------------------------------------

struct bad_case {
    const char* name;
    std::string input;
    std::string out;         // before the marker
    std::string err_begins;  // the one message on descriptor 2 ...
    std::string err_ends;    // ... and how it ends
    int status;
    std::string left = "";   // input never read
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

const std::string NOT_OURS = "decompress: the input is not a stream that compress wrote ";

const std::vector<std::string> TEXT = {"one line", "another line", "a third line", "and a fourth", "the fifth"};

std::string group(unsigned char check, const std::string& data) {
    return craft::lines_of_group(std::string(1, static_cast<char>(check)) + data);
}

std::vector<bad_case> bad_cases() {
    const std::vector<std::string> stream = lines_of(craft::stream_of(TEXT));  // 5 groups and the end group
    std::vector<std::string> corrupted = stream;
    corrupted[2][corrupted[2].size() / 2] ^= 0x20;
    const std::string first_two = joined({stream[0], stream[1]});
    const std::string too_long = group(0, craft::deflater().flush(std::string(5000, 'a')));
    std::string past_the_group_limit;
    while (past_the_group_limit.size() <= 65536) past_the_group_limit += std::string(99, 'q') + "\n";
    // The format line, a group of one short line, then a group of two
    // incompressible lines cut into three output lines, and the end group.
    std::mt19937 g(11);
    const std::vector<std::string> long_lines = {random_line(g, 1000), random_line(g, 1000)};
    const std::vector<std::string> zstd = lines_of(craft::grouped_stream({{TEXT[0]}, long_lines}));
    const std::string zstd_first = joined({TEXT[0]});
    const std::string group_too_long =
        craft::FORMAT_LINE + craft::stand_in_lines('\0' + craft::zstd_writer().flush(past_the_group_limit));
    return {
        {"corrupted_third_group", joined(corrupted) + MARKER + "left\n", joined({TEXT[0], TEXT[1]}),
         "decompress: corrupt data", " at input line 3\n", STATUS_BAD_INPUT,
         joined({stream[3], stream[4], stream[5]}) + MARKER + "left\n"},
        {"truncated_at_the_marker", joined({stream[0], stream[1], stream[2]}) + MARKER,
         joined({TEXT[0], TEXT[1], TEXT[2]}),
         "decompress: truncated data (the marker came before the end of the compressed stream) at input line 4\n",
         "", STATUS_BAD_INPUT},
        {"foreign_text_after_empty_lines", "\n\nhello world\nmore\n" + MARKER, "", NOT_OURS + "(it looks like plain text)",
         " at input line 3\n", STATUS_BAD_INPUT, "more\n" + MARKER},
        {"line_too_long", too_long + MARKER, "",
         "decompress: data decompresses to a line longer than 1023 bytes at input line 1\n", "", STATUS_BAD_INPUT,
         MARKER},
        {"group_too_long", group_too_long + MARKER, "",
         "decompress: data decompresses to more than 65536 bytes in one group at input line 2\n", "", STATUS_BAD_INPUT,
         MARKER},
        {"data_after_the_end", joined(stream) + stream[0] + "\n" + MARKER, joined(TEXT),
         "decompress: data after the end of the compressed stream at input line 7\n", "", STATUS_BAD_INPUT,
         MARKER},
        // Behind a format line of ours, the stream is taken for a damaged
        // one; the line after the bad one tells it from a cut one.
        {"format_line_then_foreign_text", "\x0e" "3\nhello world\nmore\n" + MARKER, "",
         "decompress: malformed escape (not compressed data) at input line 2\n", "", STATUS_BAD_INPUT, MARKER},
        // A stream cut inside a line, as pipeline-host passes on a file that
        // ends there: the newline put back, then the marker.
        {"cut_inside_a_line_that_goes_on", zstd[0] + "\n" + zstd[1] + "\n" + zstd[2].substr(0, 500) + "\n" + MARKER,
         zstd_first, "decompress: truncated data (the compressed stream ends inside a line) at input line 3\n", "",
         STATUS_BAD_INPUT},
        {"cut_inside_a_groups_last_line", zstd[0] + "\n" + zstd[1] + "\n" + zstd[2] + "\n" + zstd[3].substr(0, 100) +
         "\n" + MARKER, zstd_first,
         "decompress: truncated data (the compressed stream ends inside a line) at input line 4\n", "",
         STATUS_BAD_INPUT},
        {"cut_inside_its_stand_ins", zstd[0] + "\n" + zstd[1].substr(0, 1) + "\n" + MARKER, "",
         "decompress: truncated data (the compressed stream ends inside a line) at input line 2\n", "",
         STATUS_BAD_INPUT},
        // The input itself failing is what it is for every stage: marker, 4, no message.
        {"end_of_input_without_marker", first_two, joined({TEXT[0], TEXT[1]}), "", "", 4},
    };
}

class BadInput : public testing::TestWithParam<bad_case> {};

TEST_P(BadInput, WritesTheGoodLinesOneMessageAndTheMarkerThenEnds) {
    const bad_case& c = GetParam();
    support::launch l;
    l.program = "decompress";
    l.channel[DECOMPRESS] = support::pair(1, 0);
    l.input = c.input;
    const support::outcome o = support::run(l);
    expect_clean_exit(o, c.status);
    EXPECT_EQ(o.out, c.out + MARKER);
    ASSERT_GE(o.err.size(), c.err_begins.size() + c.err_ends.size());
    EXPECT_EQ(o.err.substr(0, c.err_begins.size()), c.err_begins);
    EXPECT_EQ(o.err.substr(o.err.size() - c.err_ends.size()), c.err_ends);
    EXPECT_EQ(o.err.find('\n'), o.err.empty() ? std::string::npos : o.err.size() - 1) << "one line: " << o.err;
    EXPECT_EQ(o.input_left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Programs, BadInput, testing::ValuesIn(bad_cases()),
                         [](const testing::TestParamInfo<bad_case>& info) { return info.param.name; });

// ---- decompress fed something else -------------------------------------------------

struct foreign_case {
    const char* name;
    std::string input;  // without the marker
    std::string look;   // what the message says the input looks like, or "" for nothing
};

void PrintTo(const foreign_case& c, std::ostream* os) { *os << c.name; }

std::vector<foreign_case> foreign_cases() {
    const std::string text = "a line of text\nanother line of text\n";
    const std::string gzipped = support::shell_output("printf 'a line of text\\nanother line of text\\n' | gzip -c");
    return {
        {"gzip_file", gzipped, "a gzip file"},
        {"zstd_file", craft::zstd_writer().finish(text), "a zstd file"},
        {"xz_file", "\xfd" "7zXZ\0\0\x04\xe6\xd6\xb4\x46\x02\0\x21\x01\n"s, "an xz file"},
        {"bzip2_file", "BZh91AY&SY\x8e\x1d\xa9\xc4\0\0\x02\n"s, "a bzip2 file"},
        {"plain_text", text, "plain text"},
        {"text_with_tabs_and_high_bytes", "name\tvalue\t\xc3\xa9t\xc3\xa9\r\n", "plain text"},
        {"binary_bytes", "\x01\x02\x03\x7f\x04\n", ""},
    };
}

class ForeignInput : public testing::TestWithParam<foreign_case> {};

// Not "corrupt data" or a NUL byte: the first line of input that compress
// never wrote says so, and what the input looks like where its bytes show it.
TEST_P(ForeignInput, SaysInItsFirstMessageThatTheInputIsNoStreamOfCompress) {
    const foreign_case& c = GetParam();
    ASSERT_GE(c.input.size(), 2u);
    const std::string input = c.input + MARKER;
    support::launch l;
    l.program = "decompress";
    l.channel[DECOMPRESS] = support::pair(1, 0);
    l.input = input;
    const support::outcome o = support::run(l);
    expect_clean_exit(o, STATUS_BAD_INPUT);
    EXPECT_EQ(o.out, MARKER);
    const std::string look = c.look.empty() ? "" : " (it looks like " + c.look + ")";
    EXPECT_EQ(o.err, "decompress: the input is not a stream that compress wrote" + look + " at input line 1\n");
    EXPECT_EQ(o.input_left, input.substr(input.find('\n') + 1)) << "read past the first line";
}

INSTANTIATE_TEST_SUITE_P(Programs, ForeignInput, testing::ValuesIn(foreign_cases()),
                         [](const testing::TestParamInfo<foreign_case>& info) { return info.param.name; });

}  // namespace
