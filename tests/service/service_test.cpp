// The pipeline manager run as a process with its real descriptors: the test
// types the user's answers on descriptor 0 and reads back the transcript on
// descriptor 1, the bytes the manager left on each control channel, its exit
// status and the input it left unread for the first stage.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "process.h"

namespace {

using support::pair;
using namespace std::string_literals;

// Both halves of a stop pair carry this number. A stage stops when the write half it is sent
// equals it.
constexpr int STOP_FD = 65535;

// The index is the number the user types, the index of the service's channel and the id that the
// helpers below take, so the order must match the list in opening().
const std::array<std::string, support::CHANNELS> NAMES = {"contains", "word-count", "lacks", "compress",
                                                          "decompress"};
// True for the services that expect a line of configuration ahead of their descriptor pair.
// stop_bytes() depends on it: such a service would misread a pair that arrives without a line
// before it, so its stop message starts with an empty one.
constexpr std::array<bool, support::CHANNELS> TAKES_CONFIG = {true, false, true, false, false};

// ---- Expected texts on descriptor 1 ----------------------------------------------

std::string opening() {
    // The names are spelled out here instead of being taken from NAMES, so a wrong entry in NAMES
    // cannot slip into this text as well.
    return "Function pipelines made easy!\n"
           "available functions include:\n"
           "0: contains\n"
           "1: word-count\n"
           "2: lacks\n"
           "3: compress\n"
           "4: decompress\n";
}

// `ids` holds the digits still on offer, in rising order and without separators: after the answer
// 2 to "01234" the next prompt is prompt("0134").
std::string prompt(const std::string& ids) {
    return "Which function do you wish to include?  Available: [" + ids +
           "] (Enter an empty line to stop configuration)\n";
}

// The read descriptor comes first here, as in the logged sentence, while pair() takes the write
// descriptor first: log_line(2, 8, 1) belongs with pair(1, 8). Swapping the two in a new case is
// an easy mistake.
std::string log_line(int id, unsigned int in, unsigned int out) {
    return "Setting " + NAMES[id] + " to read from " + std::to_string(in) + " and write to " +
           std::to_string(out) + " (via " + std::to_string(support::control_fd(id)) + ")\n";
}

// A stopped service is logged in the same form as a wired one, with STOP_FD on both sides.
std::string stop_log(int id) { return log_line(id, STOP_FD, STOP_FD); }

// Keeps the order of `ids`. The cases pass the unchosen services in rising order, whatever order
// the user chose the others in.
std::string stop_logs(const std::vector<int>& ids) {
    std::string s;
    for (int id : ids) s += stop_log(id);
    return s;
}

// Expected after a failed dialogue, where services already chosen are stopped along with the rest.
std::string all_stopped() { return stop_logs({0, 1, 2, 3, 4}); }

// Expected once for each chosen service that TAKES_CONFIG marks, in pipeline order and before the
// first wiring line is logged.
std::string config_prompt(int id) { return "How do you want to configure '" + NAMES[id] + "'?\n"; }

// ---- Expected bytes on the channels ------------------------------------------------

std::string stop_bytes(int id) { return (TAKES_CONFIG[id] ? "\n" : "") + pair(STOP_FD, STOP_FD); }

using channels = std::array<std::string, support::CHANNELS>;

// The channel state that goes with all_stopped(): a newline and a pair for contains and lacks, the
// bare pair for the other three.
channels every_channel_stopped() {
    channels c;
    for (int id = 0; id < support::CHANNELS; ++id) c[id] = stop_bytes(id);
    return c;
}

// ---- Whole runs -----------------------------------------------------------------------

struct run_case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Everything on descriptor 0, given at once. It may hold zero bytes, so such a literal needs
    // the s suffix; without it the string would end at the first of them.
    std::string input;
    std::string out;
    // Indexed by service number, not by place in the pipeline. An empty string means that the
    // service was sent nothing, not even a stop.
    channels channel;
    // 1 when the pipeline was wired to the end, 3 for an invalid function or a configuration that
    // could not be read, 4 for a function chosen twice, 5 when none was chosen.
    int status;
    // What the manager must not have consumed, since the first stage reads the same descriptor 0
    // after it.
    std::string input_left;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

// Lets a case spell a message byte by byte, independently of pair(). In the first case 07 00 00 00
// then 00 00 00 00 is contains writing to 7 and reading from 0: write half first, lowest byte
// first.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// Each stage writes to the descriptor that feeds the next one and reads from its own channel,
// except that the first reads 0 and the last writes 1. For the answers 4, 2, 0: decompress reads 0
// and writes 7, lacks reads 8 and writes 3, contains reads 4 and writes 1.
std::vector<run_case> cases() {
    // The longest configuration that is accepted. With one byte more the read fails at the 50th,
    // and the newline after it stays unread.
    const std::string forty_nine(49, 'a');
    // The answer 3 followed by 60 more bytes: 50 are stored, the 51st is
    // dropped, and the rest of the line, from its 52nd byte (here 1), is the
    // next answer.
    const std::string long_answer = "3" + std::string(49, 'x') + "y" + "1zzzzzzzzz\n";
    // The literal "\0" "2\n"s is split on purpose: joined, \02 would be read as a single octal
    // escape and the zero byte would be lost.
    return {
        {"ContainsThenLacksWithTwoConfigurations",
         "0\n2\n\nabc\nxyz\nfirst line\n",
         opening() + prompt("01234") + prompt("1234") + prompt("134") + stop_logs({1, 3, 4}) +
             "function pipeline: contains lacks\n" + config_prompt(0) + config_prompt(2) + log_line(0, 0, 7) +
             log_line(2, 8, 1),
         {bytes({0x61, 0x62, 0x63, 0x0A, 0x07, 0, 0, 0, 0, 0, 0, 0}), stop_bytes(1),
          bytes({0x78, 0x79, 0x7A, 0x0A, 0x01, 0, 0, 0, 0x08, 0, 0, 0}), stop_bytes(3), stop_bytes(4)},
         1,
         "first line\n"},
        {"LacksAloneReadsTheInputAndWritesTheOutput",
         "2\n\nabc\nhello\n\0\n"s,
         opening() + prompt("01234") + prompt("0134") + stop_logs({0, 1, 3, 4}) + "function pipeline: lacks\n" +
             config_prompt(2) + log_line(2, 0, 1),
         {stop_bytes(0), stop_bytes(1), "abc\n" + pair(1, 0), stop_bytes(3), stop_bytes(4)},
         1,
         "hello\n\0\n"s},
        {"StagesWithoutConfigurationAreNeitherAskedNorSentOne",
         "1\n3\n\ntyped ahead\n",
         opening() + prompt("01234") + prompt("0234") + prompt("024") + stop_logs({0, 2, 4}) +
             "function pipeline: word-count compress\n" + log_line(1, 0, 9) + log_line(3, 10, 1),
         {stop_bytes(0), pair(9, 0), stop_bytes(2), pair(1, 10), stop_bytes(4)},
         1,
         "typed ahead\n"},
        {"ThreeStagesAreWiredInPipelineOrderAndAskedInThatOrder",
         "4\n2\n0\n\nxx\nyy\n",
         opening() + prompt("01234") + prompt("0123") + prompt("013") + prompt("13") + stop_logs({1, 3}) +
             "function pipeline: decompress lacks contains\n" + config_prompt(2) + config_prompt(0) +
             log_line(4, 0, 7) + log_line(2, 8, 3) + log_line(0, 4, 1),
         {"yy\n" + pair(1, 4), stop_bytes(1), "xx\n" + pair(3, 8), stop_bytes(3), pair(7, 0)},
         1,
         ""},
        {"ChoosingAllFiveEndsTheDialogueWithoutASixthPrompt",
         "4\n3\n2\n1\n0\nfor lacks\nfor contains\nrest\n",
         opening() + prompt("01234") + prompt("0123") + prompt("012") + prompt("01") + prompt("0") +
             "function pipeline: decompress compress lacks word-count contains\n" + config_prompt(2) +
             config_prompt(0) + log_line(4, 0, 9) + log_line(3, 10, 7) + log_line(2, 8, 5) + log_line(1, 6, 3) +
             log_line(0, 4, 1),
         {"for contains\n" + pair(1, 4), pair(3, 6), "for lacks\n" + pair(5, 8), pair(7, 10), pair(9, 0)},
         1,
         "rest\n"},
        {"OnlyTheFirstByteOfAnAnswerCounts",
         "31\n\n",
         opening() + prompt("01234") + prompt("0124") + stop_logs({0, 1, 2, 4}) + "function pipeline: compress\n" +
             log_line(3, 0, 1),
         {stop_bytes(0), stop_bytes(1), stop_bytes(2), pair(1, 0), stop_bytes(4)},
         1,
         ""},
        {"AnOverlongAnswerLosesItsFiftyFirstByteAndGoesOnAsTheNextAnswer",
         long_answer + "\n",
         opening() + prompt("01234") + prompt("0124") + prompt("024") + stop_logs({0, 2, 4}) +
             "function pipeline: compress word-count\n" + log_line(3, 0, 5) + log_line(1, 6, 1),
         {stop_bytes(0), pair(1, 6), stop_bytes(2), pair(5, 0), stop_bytes(4)},
         1,
         ""},
        {"AFortyNineByteConfigurationIsSentWhole",
         "2\n\n" + forty_nine + "\nnext\n",
         opening() + prompt("01234") + prompt("0134") + stop_logs({0, 1, 3, 4}) + "function pipeline: lacks\n" +
             config_prompt(2) + log_line(2, 0, 1),
         {stop_bytes(0), stop_bytes(1), forty_nine + "\n" + pair(1, 0), stop_bytes(3), stop_bytes(4)},
         1,
         "next\n"},
        {"AnEmptyConfigurationIsSentAsALoneNewline",
         "0\n\n\n",
         opening() + prompt("01234") + prompt("1234") + stop_logs({1, 2, 3, 4}) + "function pipeline: contains\n" +
             config_prompt(0) + log_line(0, 0, 1),
         {"\n" + pair(1, 0), stop_bytes(1), stop_bytes(2), stop_bytes(3), stop_bytes(4)},
         1,
         ""},
        {"AConfigurationIsCutAtItsFirstZeroByte",
         "2\n\nab\0cd\nmore\n"s,
         opening() + prompt("01234") + prompt("0134") + stop_logs({0, 1, 3, 4}) + "function pipeline: lacks\n" +
             config_prompt(2) + log_line(2, 0, 1),
         {stop_bytes(0), stop_bytes(1), "ab\n" + pair(1, 0), stop_bytes(3), stop_bytes(4)},
         1,
         "more\n"},

        // Failures of the dialogue: one message, then every service stopped.
        {"ALetterIsAnInvalidFunction",
         "a\nmore\n",
         opening() + prompt("01234") + "Invalid function! 97\n" + all_stopped(),
         every_channel_stopped(),
         3,
         "more\n"},
        {"AnIdPastTheTableIsInvalid",
         "0\n5\n",
         opening() + prompt("01234") + prompt("1234") + "Invalid function! 53\n" + all_stopped(),
         every_channel_stopped(),
         3,
         ""},
        {"NineIsInvalid",
         "9\n",
         opening() + prompt("01234") + "Invalid function! 57\n" + all_stopped(),
         every_channel_stopped(),
         3,
         ""},
        {"AHighByteShowsAsASignedByteWidened",
         "1\n\xFF\nleft\n",
         opening() + prompt("01234") + prompt("0234") + "Invalid function! 4294967295\n" + all_stopped(),
         every_channel_stopped(),
         3,
         "left\n"},
        {"ALeadingSpaceIsInvalid",
         " 1\n",
         opening() + prompt("01234") + "Invalid function! 32\n" + all_stopped(),
         every_channel_stopped(),
         3,
         ""},
        {"ChoosingAFunctionTwiceStopsEveryServiceIncludingTheChosenOne",
         "2\n3\n2\n\nnot read\n",
         opening() + prompt("01234") + prompt("0134") + prompt("014") +
             "this function is already included in the pipeline!\n" + all_stopped(),
         every_channel_stopped(),
         4,
         "\nnot read\n"},
        {"AnEmptyFirstAnswerConfiguresNothing",
         "\nlater\n",
         opening() + prompt("01234") + "no functions configured.\n" + all_stopped(),
         every_channel_stopped(),
         5,
         "later\n"},
        {"EndOfInputAtTheFirstPromptConfiguresNothing",
         "",
         opening() + prompt("01234") + "no functions configured.\n" + all_stopped(),
         every_channel_stopped(),
         5,
         ""},
        {"AZeroByteFirstConfiguresNothing",
         "\0" "2\n"s,
         opening() + prompt("01234") + "no functions configured.\n" + all_stopped(),
         every_channel_stopped(),
         5,
         ""},

        // Failures while configuring: the unchosen are stopped already, the
        // chosen receive nothing at all.
        {"EndOfInputAtAConfigurationPromptSendsNothingToTheChosen",
         "0\n2\n\nabc\n",
         opening() + prompt("01234") + prompt("1234") + prompt("134") + stop_logs({1, 3, 4}) +
             "function pipeline: contains lacks\n" + config_prompt(0) + config_prompt(2),
         {"", stop_bytes(1), "", stop_bytes(3), stop_bytes(4)},
         3,
         ""},
        {"AFiftyByteConfigurationSendsNothingToTheChosen",
         "2\n\n" + forty_nine + "b\nnext\n",
         opening() + prompt("01234") + prompt("0134") + stop_logs({0, 1, 3, 4}) + "function pipeline: lacks\n" +
             config_prompt(2),
         {stop_bytes(0), stop_bytes(1), "", stop_bytes(3), stop_bytes(4)},
         3,
         "\nnext\n"},
        {"ADigitAtTheEndOfInputCountsAndTheConfigurationThenFails",
         "2",
         opening() + prompt("01234") + prompt("0134") + stop_logs({0, 1, 3, 4}) + "function pipeline: lacks\n" +
             config_prompt(2),
         {stop_bytes(0), stop_bytes(1), "", stop_bytes(3), stop_bytes(4)},
         3,
         ""},
    };
}

class ManagerRun : public testing::TestWithParam<run_case> {};

TEST_P(ManagerRun, WritesTheExactTranscriptChannelBytesAndStatus) {
    const run_case& c = GetParam();
    // Only the program and its input are set, so whatever the channels hold afterwards came from
    // the manager.
    support::launch l;
    l.program = "service";
    l.input = c.input;
    const support::outcome o = support::run(l);

    // These two end the test at once, because the status of a run that timed out or died from a
    // signal means nothing.
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    // The messages for failed dialogues are expected on descriptor 1 too, so nothing may appear
    // here in any case.
    EXPECT_EQ(o.err, "");
    for (int i = 0; i < support::CHANNELS; ++i) {
        // Compared in printed form, so that a mismatch shows the zero and high bytes of the pairs
        // as readable escapes.
        EXPECT_EQ(testing::PrintToString(o.channel[i]), testing::PrintToString(c.channel[i])) << "channel " << i;
    }
    // Compared exactly: a manager that read descriptor 0 through a buffer would take bytes past
    // its last answer and fail here.
    EXPECT_EQ(o.input_left, c.input_left);
}

// ValuesIn copies the cases, so the reference from GetParam() stays valid although the vector from
// cases() is a temporary.
INSTANTIATE_TEST_SUITE_P(Answers, ManagerRun, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

}  // namespace
