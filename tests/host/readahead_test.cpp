// How many read system calls a stage makes, counted by strace: on its own
// channel the host reads ahead, so a few reads carry many lines; on
// descriptor 0, which the manager and the first stage share, every byte costs
// one read of one byte, so nothing typed ahead is taken from the next reader.
// And how many writes: one per kept line, unless the launcher has named the
// descriptor whose output may wait while input waits. And that the descriptor
// the launcher names for the end of the wiring is never one the stage reads.
// Where 32-bit programs run under user-mode emulation, strace sees the
// emulator's system calls, which map one to one onto the program's reads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"

namespace {

using namespace std::string_literals;

constexpr int CONTAINS = 0;
constexpr int LACKS = 2;
const std::string MARKER = "\0\n"s;
const std::string STRACE = "/usr/bin/strace";

// The read calls on `fd` in a trace made with -f: each call's first line
// (a call that had to wait may go on in a later "resumed" line).
std::vector<std::string> reads_on(const std::string& trace_path, int fd) {
    std::ifstream trace(trace_path);
    const std::string call = "read(" + std::to_string(fd) + ", ";
    std::vector<std::string> calls;
    for (std::string line; std::getline(trace, line);)
        if (line.find(call) != std::string::npos) calls.push_back(line);
    return calls;
}

// The write calls on `fd` in a trace made with -f.
std::size_t writes_on(const std::string& trace_path, int fd) {
    std::ifstream trace(trace_path);
    const std::string call = "write(" + std::to_string(fd) + ", ";
    std::size_t calls = 0;
    for (std::string line; std::getline(trace, line);) calls += line.find(call) != std::string::npos ? 1 : 0;
    return calls;
}

// strace's line for a read of count 1 that returned 1:
// `read(0, "x", 1)    = 1`, with any number of spaces before the '='.
bool asks_and_gets_one_byte(const std::string& line) {
    const auto args_end = line.rfind(", 1)");
    if (args_end == std::string::npos) return false;
    auto rest = line.find_first_not_of(' ', args_end + 4);
    return rest != std::string::npos && line.compare(rest, std::string::npos, "= 1") == 0;
}

std::string trace_path(const std::string& name) {
    return testing::TempDir() + "readahead_" + name + "_" + std::to_string(::getpid()) + ".trace";
}

support::outcome run_traced(support::launch l, const std::string& trace, const char* calls = "trace=read") {
    l.run_under = {STRACE, "-f", "-e", calls, "-e", "signal=none", "-o", trace};
    l.timeout_ms = 60000;
    return support::run(l);
}

std::string numbered_lines(int count) {
    std::ostringstream s;
    for (int i = 0; i < count; ++i) s << "line " << i << " of the text that flows down the pipeline\n";
    return s.str();
}

void expect_clean_exit(const support::outcome& o, int status) {
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.status, status);
}

class ReadCount : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(STRACE.c_str(), X_OK), 0) << STRACE << " is needed (scripts/setup installs it)";
    }
};

TEST_F(ReadCount, AStageReadingItsOwnChannelMakesFarFewerReadsThanItReadsBytes) {
    const std::string text = numbered_lines(4000);  // about 200 KB, three pipefuls
    support::launch l;
    l.program = "contains";
    l.channel[CONTAINS] = "\n" + support::pair(1, support::channel_read_fd(CONTAINS)) + text + MARKER;
    const std::string trace = trace_path("channel");
    const auto o = run_traced(l, trace);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, text + MARKER);  // the empty pattern keeps every line
    const std::size_t bytes = l.channel[CONTAINS].size();
    const std::size_t reads = reads_on(trace, support::channel_read_fd(CONTAINS)).size();
    EXPECT_GT(reads, 0u);
    EXPECT_LT(reads * 100, bytes) << reads << " reads for " << bytes << " bytes";
    ::unlink(trace.c_str());
}

TEST_F(ReadCount, AStageReadingDescriptorZeroMakesOneOneByteReadPerByteAndLeavesTheRest) {
    const std::string lines = numbered_lines(40) + "cd dropped\n" + MARKER;
    const std::string typed_ahead = "for the next reader\n";
    support::launch l;
    l.program = "lacks";
    l.channel[LACKS] = "cd\n" + support::pair(1, 0);
    l.input = lines + typed_ahead;
    const std::string trace = trace_path("input");
    const auto o = run_traced(l, trace);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, numbered_lines(40) + MARKER);
    EXPECT_EQ(o.input_left, typed_ahead);
    const std::vector<std::string> reads = reads_on(trace, 0);
    EXPECT_EQ(reads.size(), lines.size());
    for (const std::string& r : reads) {
        // Asked for one byte and got it; a call that waited shows its
        // arguments and result in a later line.
        EXPECT_TRUE(asks_and_gets_one_byte(r) || r.ends_with("<unfinished ...>")) << r;
    }
    ::unlink(trace.c_str());
}

// With TUL_HOST_OWN_INPUT=1 the launcher tells a stage that descriptor 0 is
// its alone: the host then reads it ahead as it reads a channel, and every
// line still comes through once and in order.
TEST_F(ReadCount, AStageThatOwnsDescriptorZeroReadsItAheadAndKeepsTheOrder) {
    const std::string kept = numbered_lines(4000);
    support::launch l;
    l.program = "lacks";
    l.channel[LACKS] = "cd\n" + support::pair(1, 0);
    l.input = kept + "cd dropped\n" + kept + MARKER;
    l.environment = {"TUL_HOST_OWN_INPUT=1"};
    const std::string trace = trace_path("own");
    const auto o = run_traced(l, trace);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, kept + kept + MARKER);
    const std::size_t reads = reads_on(trace, 0).size();
    EXPECT_GT(reads, 0u);
    EXPECT_LT(reads * 100, l.input.size()) << reads << " reads for " << l.input.size() << " bytes";
    ::unlink(trace.c_str());
}

// Any other value of the setting is no setting: one byte per read, and what
// the stage has not asked for stays for the next reader.
class OwnInputSetting : public ReadCount, public testing::WithParamInterface<const char*> {};

TEST_P(OwnInputSetting, OtherThanOneLeavesDescriptorZeroReadByteByByte) {
    const std::string lines = numbered_lines(5) + MARKER;
    const std::string typed_ahead = "for the next reader\n";
    support::launch l;
    l.program = "contains";
    l.channel[CONTAINS] = "line\n" + support::pair(1, 0);
    l.input = lines + typed_ahead;
    l.environment = {std::string("TUL_HOST_OWN_INPUT=") + GetParam()};
    const std::string trace = trace_path("setting");
    const auto o = run_traced(l, trace);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, lines);
    EXPECT_EQ(o.input_left, typed_ahead);
    EXPECT_EQ(reads_on(trace, 0).size(), lines.size());
    ::unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Values, OwnInputSetting, testing::Values("0", "", "yes", "11", " 1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = "Value";
                             for (const char* c = info.param; *c != '\0'; ++c)
                                 name += *c == ' ' ? std::string("Space") : std::string(1, *c);
                             return name + "_" + std::to_string(info.index);
                         });

// With TUL_HOST_HOLD_OUTPUT naming descriptor 1, a stage whose input is all
// waiting writes its kept lines in one piece at its end; any other value is
// no setting, and each kept line leaves with a write of its own. The bytes
// are the same either way.
struct hold_case {
    const char* value;
    bool held;
};

void PrintTo(const hold_case& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class HoldSetting : public ReadCount, public testing::WithParamInterface<hold_case> {};

TEST_P(HoldSetting, OnlyTheNameOfADescriptorOtherThanTheErrorsLetsOutputWait) {
    const std::string kept = numbered_lines(400);
    support::launch l;
    l.program = "lacks";
    l.channel[LACKS] = "cd\n" + support::pair(1, 0);
    l.input = kept + "cd dropped\n" + MARKER;
    l.environment = {std::string("TUL_HOST_HOLD_OUTPUT=") + GetParam().value};
    const std::string trace = trace_path("hold");
    const auto o = run_traced(l, trace, "trace=write");
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out, kept + MARKER);
    EXPECT_EQ(writes_on(trace, 1), GetParam().held ? 1u : 401u);
    ::unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Values, HoldSetting,
                         testing::Values(hold_case{"1", true}, hold_case{"0", false}, hold_case{"2", false},
                                         hold_case{"", false}, hold_case{"x", false}, hold_case{"1x", false},
                                         hold_case{" 1", false}, hold_case{"-1", false}, hold_case{"1024", false}),
                         [](const testing::TestParamInfo<hold_case>& info) {
                             return (info.param.held ? "Held_" : "NotHeld_") + std::to_string(info.index);
                         });

// TUL_HOST_WIRING_DONE names a descriptor above 12 that the launcher ends
// once every stage is wired, and any other value is no setting: naming one
// of the stage's own descriptors changes nothing. On its own channel, whose
// lines keep coming during its pause after the wiring, it loses no byte.
class WiringDoneSetting : public testing::TestWithParam<const char*> {};

TEST_P(WiringDoneSetting, NamingADescriptorOfTheArrangementTakesNoByteFromIt) {
    const std::string text = numbered_lines(4000);  // three pipefuls: most come during the pause
    support::launch l;
    l.program = "contains";
    l.channel[CONTAINS] = "\n" + support::pair(1, support::channel_read_fd(CONTAINS)) + text + MARKER;
    l.environment = {std::string("TUL_HOST_WIRING_DONE=") + GetParam()};
    const auto o = support::run(l);
    expect_clean_exit(o, 0);
    EXPECT_EQ(o.out.size(), text.size() + MARKER.size());
    EXPECT_TRUE(o.out == text + MARKER) << "bytes lost or out of order";
}

INSTANTIATE_TEST_SUITE_P(Values, WiringDoneSetting, testing::Values("4", "3", "12", "0"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return "Fd" + std::string(info.param);
                         });

}  // namespace
