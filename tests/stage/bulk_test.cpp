// The stages' line loops where the host lends the input: run inside this
// process, which ctest starts with TUL_HOST_BULK_INPUT=1 as the launcher
// starts a stage of a filter run, on a channel's reading end (read ahead by
// the host) that a pipe feeds. A table of inputs, each checked against a
// model of reading one byte per call: the lines handed out (each up to its
// first NUL), how the stream ended and how many lines were read; and what
// the fast filters write for each.
#include <gtest/gtest.h>

#include <stage/stage.h>

#include "placed_pipe.h"

#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr int INPUT_FD = 4;    // service 0's channel: read ahead by the host
constexpr int OUTPUT_FD = 40;  // not held: every write goes out as it is made
// The host's read-ahead buffer: one read takes at most this much.
constexpr std::size_t READ_AHEAD = 65536;
// Room in the test's pipes for every input and output of the table at once.
constexpr int PIPE_ROOM = 1 << 20;

struct model_end {
    std::vector<std::string> handed;
    int status;
    unsigned int lines;
};

// Byte by byte: a line is its bytes up to the newline; more than LINE_LIMIT
// of them, or the input's end before the newline, fail the read; an empty
// line is skipped, a line starting with NUL ends the stream.
model_end model(const std::string& input) {
    model_end m{{}, stage::STATUS_READ_FAILED, 0};
    for (std::size_t at = 0;;) {
        const std::size_t newline = input.find('\n', at);
        const std::size_t length = (newline == std::string::npos ? input.size() : newline) - at;
        if (length > stage::LINE_LIMIT || newline == std::string::npos) return m;
        const std::string line = input.substr(at, length);
        at = newline + 1;
        ++m.lines;
        if (line.empty()) continue;
        if (line[0] == '\0') {
            m.status = stage::STATUS_ENDED;
            return m;
        }
        m.handed.push_back(line.substr(0, line.find('\0')));
    }
}

std::string kept(const std::vector<std::string>& lines, const std::string& pattern, stage::keep what) {
    std::string out;
    for (const std::string& line : lines)
        if ((line.find(pattern) != std::string::npos) == (what == stage::keep::lines_with)) out += line + "\n";
    return out;
}

// Lines of `width` bytes and their newlines, `count` of them, numbered so
// that no two are alike; every third holds "static".
std::string filler(std::size_t count, std::size_t width) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = std::to_string(i) + (i % 3 == 0 ? " static " : " plain ");
        line.resize(width, 'a' + static_cast<char>(i % 26));
        s += line + "\n";
    }
    return s;
}

// Lines before the read-ahead buffer's end, up to `before` bytes short of it.
std::string up_to_buffer_end(std::size_t before) {
    std::string s = filler((READ_AHEAD - before) / 100, 99);
    s += std::string(READ_AHEAD - before - s.size() - 1, 'p') + "\n";
    return s;
}

struct bulk_case {
    const char* name;
    std::string input;
};

const std::string MARKER = "\0\n"s;

const bulk_case CASES[] = {
    {"LineStraddlingTheBufferEnd", up_to_buffer_end(10) + "one static line across the end\n" + filler(5, 30) + MARKER},
    {"LongestLine", filler(3, 20) + std::string(1023, 's') + "\n" + filler(2, 20) + MARKER},
    {"LineOneByteTooLong", filler(3, 20) + std::string(1024, 's') + "\n" + filler(2, 20) + MARKER},
    {"TooLongAcrossTheBufferEnd", up_to_buffer_end(500) + std::string(1024, 's') + "\n" + MARKER},
    {"LongestLineAcrossTheBufferEnd", up_to_buffer_end(500) + std::string(1023, 's') + "\n" + MARKER},
    {"LastLineWithoutNewline", filler(4, 20) + "static but unended"},
    {"NulInTheMiddleOfABuffer", filler(4, 20) + "ab\0static\nstatic\0x\n"s + filler(4, 20) + MARKER},
    {"MarkerWithTextAfterIt", filler(4, 20) + "\0static\n"s + filler(4, 20)},
    {"EmptyLinesAround", "\n\nstatic\n\n\nplain\n\n"s + MARKER + "\n"},
    {"EmptyLinesAmongManyPlainOnes", filler(40, 30) + "\n" + filler(9, 50) + "\n\n\n" + filler(30, 10) + "\n" + MARKER},
    {"OverlongMarker", filler(2, 20) + "\0"s + std::string(1100, 'm') + "\n" + MARKER},
};

class BulkLines : public testing::TestWithParam<bulk_case> {
protected:
    // Puts the whole input in the channel, its end after it.
    void SetUp() override {
        ASSERT_EQ(tul::lend_input(INPUT_FD, nullptr, nullptr), 0) << "run through ctest, which sets TUL_HOST_BULK_INPUT=1";
        ::fcntl(input_.other_end(), F_SETPIPE_SZ, PIPE_ROOM);
        ::fcntl(output_.other_end(), F_SETPIPE_SZ, PIPE_ROOM);
        input_.write(GetParam().input);
        input_.close_other();
    }

    // The host keeps what it read ahead and no loop took for the next
    // reader of the descriptor; the next case brings its own.
    void TearDown() override {
        const char* bytes = nullptr;
        tul::size_t count = 0;
        while (tul::lend_input(INPUT_FD, &bytes, &count) == 0 && count > 0) tul::take_lent(INPUT_FD, count);
    }

    support::placed_pipe input_{INPUT_FD, support::placed_pipe::end::read};
    support::placed_pipe output_{OUTPUT_FD, support::placed_pipe::end::write};
};

std::vector<std::string> handed;

void collect(const char* line, tul::size_t length, unsigned int /*number*/) { handed.emplace_back(line, length); }

void never(const char*, tul::size_t, unsigned int) { ADD_FAILURE() << "the per-line handler ran"; }

TEST_P(BulkLines, HandsOutWhatOneByteAtATimeWould) {
    const model_end m = model(GetParam().input);
    handed.clear();
    const stage::stream_end e = stage::read_lines(INPUT_FD, collect);
    EXPECT_EQ(e.status, m.status);
    EXPECT_EQ(e.lines, m.lines);
    EXPECT_EQ(handed, m.handed);
}

TEST_P(BulkLines, ContainsWritesWhatItsLineHandlerWould) {
    const model_end m = model(GetParam().input);
    EXPECT_EQ(stage::filter_lines(INPUT_FD, OUTPUT_FD, "static", stage::keep::lines_with, never), m.status);
    EXPECT_EQ(output_.drain(), kept(m.handed, "static", stage::keep::lines_with));
}

TEST_P(BulkLines, LacksWritesWhatItsLineHandlerWould) {
    const model_end m = model(GetParam().input);
    EXPECT_EQ(stage::filter_lines(INPUT_FD, OUTPUT_FD, "static", stage::keep::lines_without, never), m.status);
    EXPECT_EQ(output_.drain(), kept(m.handed, "static", stage::keep::lines_without));
}

INSTANTIATE_TEST_SUITE_P(Table, BulkLines, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<bulk_case>& i) { return std::string(i.param.name); });

}  // namespace
