// The reader of descriptor 1 going away while a program still writes there.
// A kept line written through printf is not examined, so a stage goes on
// after such a write fails; its next examined write (the end-of-stream
// marker at the latest) fails in transmit_all and ends it with status 3.
// Nothing may die of the broken pipe. The manager examines none of its
// writes on descriptor 1 and wires its services all the same.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "check.h"
#include "model.h"
#include "process.h"

namespace {

using namespace std::string_literals;

// The descriptor pairs restate the wire by hand on purpose, as the model does.

struct reader_case {
    const char* name;
    std::optional<model::stage> stage;  // none: the manager
    std::string channel;                // fed into the stage's channel
    std::string input;                  // typed before the reader leaves
    std::size_t reader_leaves_after;    // bytes it reads first
    std::string late_input;             // typed after it has left
    int status;
    std::string err;
};

const std::string FAILED_WRITE_TO_1 = "tried writing to 1\ntransmit failed\n";

void PrintTo(const reader_case& c, std::ostream* os) { *os << c.name; }

class ReaderGoesAway : public testing::TestWithParam<reader_case> {};

TEST_P(ReaderGoesAway, ProgramEndsCleanlyAsTheModelPredicts) {
    const reader_case& c = GetParam();
    model::start s;
    s.input = c.input + c.late_input;
    if (c.stage) s.channel[static_cast<std::size_t>(model::index_of(*c.stage))] = c.channel;
    s.out_reader_leaves_after = c.reader_leaves_after;
    const model::end predicted = c.stage ? model::run_stage(*c.stage, s) : model::run_manager(s);

    support::launch l;
    l.program = c.stage ? model::program_of(*c.stage) : "service";
    l.input = c.input;
    l.late_input = c.late_input;
    l.channel = s.channel;
    l.close_out_after = c.reader_leaves_after;
    const support::outcome real = support::run(l);

    ASSERT_TRUE(real.exited && !real.timed_out) << "signal " << real.signal;
    EXPECT_EQ(real.status, c.status);
    EXPECT_EQ(real.err, c.err);
    const std::string differences = check::differences(real, predicted);
    EXPECT_TRUE(differences.empty()) << differences;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderGoesAway,
    testing::Values(
        // Two lines reach the reader; the next kept lines and the marker find
        // it gone: "tried writing to 1" once, for the marker, and status 3.
        reader_case{"LacksMidStream", model::stage::lacks, "x\n" + model::pair(1, 0), "a\nb\n", 4,
                    "c\nxd\ne\n\0\nleft\n"s, 3, FAILED_WRITE_TO_1},
        reader_case{"ContainsMidStream", model::stage::contains, "a\n" + model::pair(1, 0), "a1\nb\na2\n", 6,
                    "a3\nb\n\0\nleft\n"s, 3, FAILED_WRITE_TO_1},
        // The count is written through printf and lost; the marker fails.
        reader_case{"WordCountFromTheStart", model::stage::word_count, model::pair(1, 0), "one two\n\0\n"s, 0, "", 3,
                    FAILED_WRITE_TO_1},
        // The whole dialogue goes nowhere, yet every service gets its messages.
        reader_case{"ManagerFromTheStart", std::nullopt, "", "0\n2\n\nabc\nxyz\nrest\n", 0, "", 1, ""}),
    [](const testing::TestParamInfo<reader_case>& info) { return std::string(info.param.name); });

}  // namespace
