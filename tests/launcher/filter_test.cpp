// pipeline-host as a filter: the stages named on the command line, the
// input on descriptor 0, the result on descriptor 1. Against the real
// programs: a table of stage lists and inputs checked byte for byte against
// a model of the functions, the input that cannot go through, the
// transcript, a trace, a reader that goes away. Against stand-ins: the
// refusals before anything starts, and who gets which descriptor.
#include "host_run.h"
#include "probe_dir.h"
#include "process.h"
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace host_test;

namespace {

// The wire's numbers and bytes (the marker, the descriptors in the pairs and
// settings, 65535, 1023) are restated by hand on purpose: an independent
// expectation of what the programs and pipeline-host must show.
const std::string MARKER("\0\n", 2);
constexpr int BIG_TIMEOUT_MS = 110000;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---- A model of the functions ----------------------------------------------

// The lines a first stage reads: a last line without a newline counts;
// empty lines carry nothing.
std::vector<std::string> input_lines(const std::string& input) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        if (end > start) lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool separates_words(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::uint32_t words_in(const std::vector<std::string>& lines) {
    std::uint32_t words = 0;
    for (const std::string& line : lines) {
        bool in_word = false;
        for (char c : line) {
            if (!separates_words(c) && !in_word) ++words;
            in_word = !separates_words(c);
        }
    }
    return words;
}

// What `stage` (a STAGE argument) makes of `lines`. compress is modelled
// only followed by decompress: the two together give their input back.
std::vector<std::string> apply_stage(const std::string& stage, const std::vector<std::string>& lines) {
    const std::size_t space = stage.find(' ');
    const std::string name = stage.substr(0, space);
    const std::string pattern = space == std::string::npos ? "" : stage.substr(space + 1);
    std::vector<std::string> out;
    if (name == "word-count") return {std::to_string(words_in(lines))};
    for (const std::string& line : lines) {
        const bool found = line.find(pattern) != std::string::npos;
        if (name == "contains" ? found : name == "lacks" ? !found : true) out.push_back(line);
    }
    return out;
}

std::string expected_output(const std::vector<std::string>& stages, const std::string& input) {
    std::vector<std::string> lines = input_lines(input);
    for (const std::string& s : stages) lines = apply_stage(s, lines);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// ---- Inputs -----------------------------------------------------------------

// Random lines of every byte a line may hold (tabs, CR, bytes 0x80 to 0xFF),
// some words the patterns look for, empty lines, a line of 1023 bytes every
// 97, and no newline after the last line.
std::string mixed_lines(std::uint32_t seed, std::size_t count, std::size_t longest) {
    std::mt19937 rng(seed);
    const std::string words[] = {"the", "river", "e", "x", " ", "\t", "\r", "z"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = i % 97 == 5 ? 1023 : rng() % (longest + 1);
        std::string line;
        while (line.size() < length) {
            if (rng() % 3 == 0) {
                line += words[rng() % std::size(words)];
            } else {
                const char c = static_cast<char>(1 + rng() % 255);  // never NUL
                line += c == '\n' ? 'n' : c;
            }
        }
        line.resize(length);
        text += line + "\n";
    }
    text.pop_back();
    return text;
}

// An input is made when a test runs, not when the tests are listed: every
// test is a process of its own, and most never need the large one.
struct input_case {
    std::string name;
    std::string (*make)();
};

const std::vector<input_case>& inputs() {
    static const std::vector<input_case> all = {
        {"Mixed", [] { return mixed_lines(7, 400, 120); }},
        {"Empty", [] { return std::string(); }},
        {"Large", [] { return mixed_lines(11, 30000, 200) + "\n"; }},
    };
    return all;
}

struct stage_list {
    std::string name;
    std::vector<std::string> stages;
};

const std::vector<stage_list> STAGE_LISTS = {
    {"Contains", {"contains the"}},
    {"Lacks", {"lacks river"}},
    {"EmptyPatternLacks", {"lacks "}},
    {"LongestPatternContains", {"contains " + std::string(49, 'z')}},
    {"ContainsLacksWordCount", {"contains e", "lacks x", "word-count"}},
    {"WordCount", {"word-count"}},
    {"CompressDecompress", {"compress", "decompress"}},
    // All five: the answers end without the empty line.
    {"AllFive", {"contains e", "word-count", "lacks 1", "compress", "decompress"}},
};

host_run filter_run(const std::vector<std::string>& args, const std::string& input) {
    host_run r;
    r.path = PIPELINE_HOST;
    r.args = args;
    r.input = input;
    r.timeout_ms = BIG_TIMEOUT_MS;
    return r;
}

std::vector<std::string> with_report(const std::vector<std::string>& stages) {
    std::vector<std::string> args{"--report"};
    args.insert(args.end(), stages.begin(), stages.end());
    return args;
}

// The report of a run of `stages` that went well: the manager and the
// stages, in the order of the service table, and no other program.
std::vector<std::string> good_report(const std::vector<std::string>& stages) {
    std::vector<std::string> lines{"service: exit status 1"};
    for (const char* name : {"contains", "word-count", "lacks", "compress", "decompress"})
        for (const std::string& s : stages)
            if (s.substr(0, s.find(' ')) == name) lines.push_back(std::string(name) + ": exit status 0");
    return lines;
}

// Every stage list on every input; in the sanitizer build, whose programs
// start slowly, every list on the mixed input and all five functions on the
// others: the same paths, in a third of the runs.
std::vector<std::tuple<stage_list, input_case>> run_cases() {
    constexpr bool every_pair = TUL_SANITIZER_BUILD == 0;
    std::vector<std::tuple<stage_list, input_case>> cases;
    for (const stage_list& list : STAGE_LISTS)
        for (const input_case& input : inputs())
            if (every_pair || input.name == "Mixed" || list.name == "AllFive") cases.emplace_back(list, input);
    return cases;
}

class PipelineFilterRun : public testing::TestWithParam<std::tuple<stage_list, input_case>> {};

}  // namespace

// Descriptor 1 holds exactly what the model gives, without the end marker;
// descriptor 2 only the report; every stage ended in order.
TEST_P(PipelineFilterRun, GivesExactlyWhatTheFunctionsMakeOfTheInput) {
    const auto& [list, input] = GetParam();
    const std::string bytes = input.make();
    const host_outcome o = run_host(filter_run(with_report(list.stages), bytes));
    ASSERT_FALSE(o.timed_out) << o.err;
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string expected = expected_output(list.stages, bytes);
    EXPECT_EQ(o.out.size(), expected.size());
    EXPECT_TRUE(o.out == expected) << "descriptor 1 differs from the model";
    EXPECT_EQ(lines_of(o.err), good_report(list.stages));
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineFilterRun, testing::ValuesIn(run_cases()),
                         [](const testing::TestParamInfo<PipelineFilterRun::ParamType>& info) {
                             return std::get<0>(info.param).name + "On" + std::get<1>(info.param).name;
                         });

// As two commands: compress into a file, decompress it again.
TEST(PipelineFilter, CompressThenDecompressGivesBackTheInputLessItsEmptyLines) {
    const std::string input = inputs()[0].make();
    const host_outcome z = run_host(filter_run({"compress"}, input));
    ASSERT_FALSE(z.timed_out) << z.err;
    EXPECT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.err, "");
    EXPECT_LT(z.out.size(), input.size());
    EXPECT_EQ(z.out.find('\0'), std::string::npos) << "the marker stays inside";
    const host_outcome back = run_host(filter_run({"decompress"}, z.out));
    ASSERT_FALSE(back.timed_out) << back.err;
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == expected_output({}, input)) << "the round trip changed the lines";
}

// Every stage may hold its output while more input waits, but no longer: a
// line typed alone comes out through every stage before the next is typed,
// as from `tail -f log | pipeline-host ...`.
TEST(PipelineFilter, PassesEachLineOnThroughEveryStageAsSoonAsTheInputPauses) {
    host_run r = filter_run({"contains line", "compress", "decompress", "lacks never"}, "");
    r.input_in_turns = {"first line\n", "second line\n", "third line\n"};
    r.timeout_ms = 30000;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << "a line waited for input that was not coming; so far: " << o.out;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "first line\nsecond line\nthird line\n");
}

namespace {

struct input_problem_case {
    std::string name;
    std::string input;
    std::string input_file;  // descriptor 0 from here instead
    std::string passed;      // what gets through
    std::string says;        // descriptor 2 before the report
};

void PrintTo(const input_problem_case& c, std::ostream* os) { *os << c.name; }

const std::string STOPPED = "; the run stopped before it\n";

// `count` short lines, told apart by their numbers: many reads' worth.
std::string numbered_lines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

const std::string MANY_LINES = numbered_lines(30000);
const std::string LONGEST_LINE = std::string(1023, 'l') + "\n";

const input_problem_case INPUT_PROBLEMS[] = {
    {"LineOf1024Bytes", "abc\ndef\n" + std::string(1024, 'x') + "\nafter\n", "", "abc\ndef\n",
     "pipeline-host: line 3 of the input is longer than 1023 bytes" + STOPPED},
    {"LongLineAcrossManyReads", "one\n" + std::string(200000, 'y') + "\nafter\n", "", "one\n",
     "pipeline-host: line 2 of the input is longer than 1023 bytes" + STOPPED},
    {"LastLineTooLongWithoutNewline", "a\n" + std::string(1024, 'x'), "", "a\n",
     "pipeline-host: line 2 of the input is longer than 1023 bytes" + STOPPED},
    {"NulInsideALine", std::string("abc\nd\0e\nafter\n", 14), "", "abc\n",
     "pipeline-host: line 2 of the input holds a NUL byte" + STOPPED},
    {"LineBeginningWithNul", std::string("a\nb\n\nc\n\0\nafter\n", 15), "", "a\nb\nc\n",
     "pipeline-host: line 5 of the input begins with a NUL byte, which would end the stream" + STOPPED},
    {"LineOf1024BytesAfterManyReads", MANY_LINES + LONGEST_LINE + std::string(1024, 'x') + "\n" + LONGEST_LINE,
     "", MANY_LINES + LONGEST_LINE,
     "pipeline-host: line 30002 of the input is longer than 1023 bytes" + STOPPED},
    {"NulAfterManyReads", MANY_LINES + std::string("ab\0c\nafter\n", 11), "", MANY_LINES,
     "pipeline-host: line 30001 of the input holds a NUL byte" + STOPPED},
    {"UnreadableInput", "", "/", "",
     "pipeline-host: cannot read the input at line 1: Is a directory; the lines before it went through\n"},
};

class PipelineFilterInputProblem : public testing::TestWithParam<input_problem_case> {};

}  // namespace

// The lines before the problem go through and every stage ends in order;
// the message names the line and the reason; the status is 5.
TEST_P(PipelineFilterInputProblem, StopsBeforeTheLineWithEverythingBeforeItDelivered) {
    const input_problem_case& c = GetParam();
    host_run r = filter_run({"--report", "lacks zzz"}, c.input);
    r.input_file = c.input_file;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 5) << o.err;
    EXPECT_EQ(o.out, c.passed);
    std::string report;
    for (const std::string& line : good_report({"lacks zzz"})) report += line + "\n";
    EXPECT_EQ(o.err, c.says + report);
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineFilterInputProblem, testing::ValuesIn(INPUT_PROBLEMS),
                         [](const testing::TestParamInfo<input_problem_case>& info) { return info.param.name; });

// The refusal is said once every line before it is out on descriptor 1,
// so that on a terminal, or with both descriptors in one file, it follows
// them.
TEST(PipelineFilter, SaysARefusalAfterTheLinesBeforeIt) {
    host_run r;
    r.path = "/bin/sh";
    r.args = {"-c", "exec \"$0\" 'contains a' 2>&1", PIPELINE_HOST};
    r.input = MANY_LINES + "a1\na2\n" + std::string(1100, 'a') + "\nafter a\n";
    r.timeout_ms = BIG_TIMEOUT_MS;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 5) << o.out;
    EXPECT_EQ(o.out, "a1\na2\npipeline-host: line 30003 of the input is longer than 1023 bytes" + STOPPED);
}

namespace {

struct foreign_input_case {
    std::string name;
    std::vector<std::string> stages;
    std::string input;
    int status;
    std::string says;  // descriptor 2, whole
};

void PrintTo(const foreign_input_case& c, std::ostream* os) { *os << c.name; }

const std::string REFUSED_AT_ONCE = "pipeline-host: line 1 of the input holds a NUL byte" + STOPPED;

std::vector<foreign_input_case> foreign_inputs() {
    const std::string gzipped = support::shell_output("printf 'first line\\nsecond line\\n' | gzip -c");
    // A zstd frame of "hi\n": magic, header (single segment, size 3), one raw last block.
    const std::string zstd_file("\x28\xb5\x2f\xfd\x20\x03\x19\x00\x00hi\n", 13);
    const std::string not_ours = ", not a stream that compress wrote\n";
    return {
        // Refused before anything starts, with the one line that says why.
        {"GzipFileIntoDecompress", {"decompress"}, gzipped, 5,
         "pipeline-host: the input looks like a gzip file" + not_ours},
        {"ZstdFileIntoDecompress", {"decompress"}, zstd_file, 5,
         "pipeline-host: the input looks like a zstd file" + not_ours},
        // Any other stage gets the lines before the NUL, here none.
        {"GzipFileIntoAnotherStage", {"lacks zzz"}, gzipped, 5, REFUSED_AT_ONCE},
        // decompress, its input refused at once, finds its stream truncated
        // and ends with 6: status 3. It says so as it ends; the refusal
        // follows once the run is over, then what it caused.
        {"NulLineIntoDecompress", {"decompress"}, std::string("ab\0cd\n", 6), 3,
         "decompress: truncated data (the marker came before the end of the compressed stream) at input line 1\n" +
             REFUSED_AT_ONCE + "pipeline-host: decompress ended with status 6: its input is not a whole compressed "
                               "stream\n"},
    };
}

class PipelineFilterForeignInput : public testing::TestWithParam<foreign_input_case> {};

}  // namespace

// Another tool's compressed file holds NUL bytes. Given to decompress, it is
// refused before anything starts, in one line that says what it looks like;
// given to another stage, the line with the NUL stops the input.
TEST_P(PipelineFilterForeignInput, RefusesItWithAWordOnWhatItLooksLike) {
    const foreign_input_case& c = GetParam();
    ASSERT_LT(c.input.find('\0'), c.input.find('\n')) << "the fixture lost its NUL in line 1";
    const host_outcome o = run_host(filter_run(c.stages, c.input));
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.says);
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineFilterForeignInput, testing::ValuesIn(foreign_inputs()),
                         [](const testing::TestParamInfo<foreign_input_case>& info) { return info.param.name; });

namespace {

struct refusal_case {
    std::string name;
    std::vector<std::string> args;
    std::string says;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

const std::string TRY = "\nTry 'pipeline-host --help'.\n";

const refusal_case REFUSALS[] = {
    {"UnknownName", {"contains a", "grep b"},
     "pipeline-host: unknown function 'grep'; the functions are contains, word-count, lacks, compress and "
     "decompress" + TRY},
    {"AnOptionAfterTheEndOfOptions", {"--", "--report"},
     "pipeline-host: unknown function '--report'; the functions are contains, word-count, lacks, compress and "
     "decompress" + TRY},
    {"NamedTwice", {"lacks a", "contains b", "lacks c"},
     "pipeline-host: function 'lacks' named twice; a function can be in the pipeline once" + TRY},
    {"ConfigurationForOneThatTakesNone", {"word-count x"},
     "pipeline-host: function 'word-count' takes no configuration; give its name alone" + TRY},
    {"EmptyConfigurationForOneThatTakesNone", {"compress "},
     "pipeline-host: function 'compress' takes no configuration; give its name alone" + TRY},
    {"NoConfigurationForOneThatNeedsIt", {"word-count", "contains"},
     "pipeline-host: function 'contains' needs a configuration: give it after one space, as in 'contains "
     "PATTERN' (an empty one: 'contains ' with a trailing space)" + TRY},
    // The shell split the stage: the word after it is no function.
    {"StageSplitInTwoByTheShell", {"contains", "foo"},
     "pipeline-host: function 'contains' needs a configuration: give it after one space, as in 'contains "
     "PATTERN' (an empty one: 'contains ' with a trailing space); to give it 'foo', quote the stage as one "
     "argument: 'contains foo'" + TRY},
    {"LeadingSpace", {" contains foo"},
     "pipeline-host: the STAGE ' contains foo' begins with a space; a STAGE begins with the function's name" +
         TRY},
    {"ConfigurationOf50Bytes", {"lacks " + std::string(50, 'q')},
     "pipeline-host: the configuration of 'lacks' is 50 bytes long; at most 49 fit" + TRY},
    {"ConfigurationWithANewline", {"contains a\nb"},
     "pipeline-host: the configuration of 'contains' holds a newline; it must be one line" + TRY},
    {"DialogueWithoutStages", {"--dialogue"},
     "pipeline-host: option '--dialogue' is for a run with stages on the command line" + TRY},
    {"ProgressWithoutStages", {"--report", "--progress"},
     "pipeline-host: option '--progress' is for a run with stages on the command line" + TRY},
    // Other tools' name for standard input.
    {"ADashForTheInput", {"contains a", "-"},
     "pipeline-host: unknown function '-'; the functions are contains, word-count, lacks, compress and "
     "decompress\npipeline-host: '-' is not needed: the input always comes on descriptor 0" + TRY},
};

class PipelineFilterRefusal : public testing::TestWithParam<refusal_case> {};

}  // namespace

TEST_P(PipelineFilterRefusal, SaysWhatIsWrongAndStartsNothing) {
    const refusal_case& c = GetParam();
    probe_dir d;
    host_run r;
    r.path = d.host();
    r.args = c.args;
    r.input = "some input\n";
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.says);
    EXPECT_EQ(o.out, "");
    for (const char* name : NAMES) EXPECT_FALSE(d.ran(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineFilterRefusal, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

namespace {

struct same_file_case {
    std::string name;
    std::string shell;  // sets up descriptors 0 and 1 on the file `f`, then `exec "$0" 'lacks x'`
    bool refused;
};

void PrintTo(const same_file_case& c, std::ostream* os) { *os << c.name; }

const same_file_case SAME_FILE_CASES[] = {
    {"AppendedToTheInput", "exec \"$0\" 'lacks x' < f >> f", true},
    // Ten bytes written first leave descriptor 1 past where the reading starts.
    {"WrittenPastWhereTheInputIsRead", "exec 1<> f; printf 0123456789; exec \"$0\" 'lacks x' < f", true},
    // What is written never overtakes what is read.
    {"WrittenWhereTheInputIsRead", "exec \"$0\" 'lacks x' < f 1<> f", false},
    {"TheInputEmptiedFirst", "exec \"$0\" 'lacks x' < f > f", false},
    {"AnotherFile", "exec \"$0\" 'lacks x' < f >> g", false},
};

class PipelineFilterSameFile : public testing::TestWithParam<same_file_case> {};

}  // namespace

// Output that would be read again as input, as grep refuses it: status 2,
// nothing started, the file untouched. Output that cannot feed the input
// goes ahead.
TEST_P(PipelineFilterSameFile, RefusesOutputThatWouldFeedTheInput) {
    const same_file_case& c = GetParam();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("pipeline-host-same-" + std::to_string(::getpid()) + "-" + c.name);
    std::filesystem::create_directories(dir);
    const std::string text = "one\ntwo\nthree\n";
    std::ofstream(dir / "f") << text;
    host_run r;
    r.path = "/bin/sh";
    r.args = {"-c", "cd '" + dir.string() + "' && " + c.shell, PIPELINE_HOST};
    r.timeout_ms = BIG_TIMEOUT_MS;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    if (c.refused) {
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.err,
                  "pipeline-host: descriptor 1 writes into the file of descriptor 0, where the output would be read "
                  "again as input; nothing was started\n");
        std::ifstream in(dir / "f");
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(now == text || now == "0123456789" + text.substr(10)) << now;
    } else {
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineFilterSameFile, testing::ValuesIn(SAME_FILE_CASES),
                         [](const testing::TestParamInfo<same_file_case>& info) { return info.param.name; });

namespace {

const std::string FOO_BAR_INPUT = "foo one\nfoo bar\ntwo\nfoobar\nxfoo";

std::string wiring(const std::string& name, int in, int out, int via) {
    return "Setting " + name + " to read from " + std::to_string(in) + " and write to " + std::to_string(out) +
           " (via " + std::to_string(via) + ")\n";
}

}  // namespace

// The manager's whole transcript goes to descriptor 2, none of it to 1.
TEST(PipelineFilter, ShowsTheTranscriptOnDescriptorTwoUnderDialogue) {
    const host_outcome o = run_host(filter_run({"--dialogue", "contains foo", "lacks bar"}, FOO_BAR_INPUT));
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "foo one\nxfoo\n");
    const std::string prompt = "Which function do you wish to include?  Available: [";
    const std::string tail = "] (Enter an empty line to stop configuration)\n";
    EXPECT_EQ(o.err, "Function pipelines made easy!\navailable functions include:\n0: contains\n1: word-count\n"
                     "2: lacks\n3: compress\n4: decompress\n" +
                         prompt + "01234" + tail + prompt + "1234" + tail + prompt + "134" + tail +
                         wiring("word-count", 65535, 65535, 5) + wiring("compress", 65535, 65535, 9) +
                         wiring("decompress", 65535, 65535, 11) + "function pipeline: contains lacks\n" +
                         "How do you want to configure 'contains'?\nHow do you want to configure 'lacks'?\n" +
                         wiring("contains", 0, 7, 3) + wiring("lacks", 8, 1, 7));
}

// `contains foo` then `lacks bar` over FOO_BAR_INPUT under --trace, with the
// pipeline-host at `host`: how it ended, and its trace.
struct traced_foo_bar {
    host_outcome outcome;
    parsed_trace trace;
};

traced_foo_bar run_traced_foo_bar(const std::string& host) {
    const std::string trace = (std::filesystem::temp_directory_path() /
                               ("pipeline-host-filter-trace-" + std::to_string(::getpid()))).string();
    host_run r = filter_run({"--trace", trace, "contains foo", "lacks bar"}, FOO_BAR_INPUT);
    r.path = host;
    traced_foo_bar result{run_host(r), {}};
    std::ifstream in(trace);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(trace);
    result.trace = read_trace(text.str());
    return result;
}

// Each channel as a typed run of `contains foo` then `lacks bar` leaves it:
// the manager's messages first, then the lines contains passes on and its
// marker.
void expect_channels_of_foo_bar(const parsed_trace& t) {
    EXPECT_TRUE(t.problems.empty()) << testing::PrintToString(t.problems);
    const std::string stop = descriptor_pair(65535, 65535);
    const std::string expected[TRACED_CHANNELS] = {
        "foo\n" + descriptor_pair(7, 0), stop, "bar\n" + descriptor_pair(1, 8) + "foo one\nfoo bar\nfoobar\nxfoo\n" + MARKER,
        stop, stop};
    for (int i = 0; i < TRACED_CHANNELS; ++i)
        EXPECT_EQ(testing::PrintToString(t.streams[i]), testing::PrintToString(expected[i])) << "ch" << i;
}

namespace {

// A line of --progress away from a terminal: now and then how far it has
// got, and at the end the whole run's figures; where descriptor 0 is a
// regular file, with its size and the share done.
const std::string AMOUNT = "[0-9]+(\\.[0-9])? [kMGT]?B";
const std::string DURATION = "[0-9]+(:[0-9]{2}){1,2}";
const std::regex PROGRESS_LINE("pipeline-host: " + AMOUNT + "( of " + AMOUNT + " \\([0-9]+%\\))?, [0-9]+\\.[0-9] MB/s" +
                               "(, " + DURATION + " left)?");
const std::regex CLOSING_FILE_LINE("pipeline-host: (" + AMOUNT + ") of (" + AMOUNT +
                                   ") \\(100%\\) in " + DURATION + ", [0-9]+\\.[0-9] MB/s");
const std::regex CLOSING_PIPE_LINE("pipeline-host: " + AMOUNT + " in " + DURATION + ", [0-9]+\\.[0-9] MB/s");

}  // namespace

// --progress only adds lines on descriptor 2: descriptor 1 and the status are
// those of the same run without it, whether the input is a file or a pipe.
TEST(PipelineFilter, ProgressLeavesTheOutputAndTheStatusAsTheyAreFromAFileOrAPipe) {
    const std::string input = inputs()[2].make();
    const std::string file = (std::filesystem::temp_directory_path() / "pipeline-host-progress-input").string() +
                             std::to_string(::getpid());
    std::ofstream(file, std::ios::binary) << input;
    const host_outcome plain = run_host(filter_run({"contains the", "lacks river"}, input));
    ASSERT_FALSE(plain.timed_out) << plain.err;
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    for (const bool from_file : {true, false}) {
        host_run with = filter_run({"--progress", "contains the", "lacks river"}, from_file ? "" : input);
        if (from_file) with.input_file = file;
        const host_outcome shown = run_host(with);
        ASSERT_FALSE(shown.timed_out) << shown.err;
        EXPECT_EQ(shown.status, plain.status) << shown.err;
        EXPECT_TRUE(shown.out == plain.out) << "descriptor 1 differs under --progress";

        std::vector<std::string> lines = lines_of(shown.err);
        ASSERT_FALSE(lines.empty());
        const std::string closing = lines.back();
        lines.pop_back();
        for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, PROGRESS_LINE)) << line;
        std::smatch m;
        if (from_file) {
            ASSERT_TRUE(std::regex_match(closing, m, CLOSING_FILE_LINE)) << closing;
            EXPECT_EQ(m[1], m[3]) << "all of the file was taken";
        } else {
            EXPECT_TRUE(std::regex_match(closing, CLOSING_PIPE_LINE)) << closing;
        }
    }
    std::filesystem::remove(file);
}

// The control protocol is that of a typed run.
TEST(PipelineFilter, TracesTheChannelsAsInATypedRun) {
    const traced_foo_bar run = run_traced_foo_bar(PIPELINE_HOST);
    const host_outcome& o = run.outcome;
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "foo one\nxfoo\n");
    EXPECT_EQ(o.err, "");
    expect_channels_of_foo_bar(run.trace);
    // The services that are no stage never start: their channels end, and
    // none of them is gone.
    for (const int unused : {1, 3, 4}) {
        EXPECT_NE(run.trace.find(unused, "end"), nullptr) << "ch" << unused;
        EXPECT_EQ(run.trace.find(unused, "gone"), nullptr) << "ch" << unused;
    }
}

// Where the real programs are: beside the pipeline-host that was built.
std::string built(const std::string& name) {
    return (std::filesystem::path(PIPELINE_HOST).parent_path() / name).string();
}

// The stages' pause after their wiring ends with the manager, not before: a
// manager that takes its time between the two pairs and before it ends
// still finds every channel carrying its messages before any line, and the
// second stage reads its pair, not the first stage's lines.
TEST(PipelineFilter, NoStageWritesIntoAChannelBeforeASlowManagerHasWiredIt) {
    probe_dir d;
    for (const char* name : {"contains", "lacks", "word-count", "compress", "decompress"}) d.use(name, built(name));
    d.plan("service",
           "pair 5 65535 65535\npair 9 65535 65535\npair 11 65535 65535\n"
           "write 3 foo\nwrite 7 bar\npair 3 7 0\nsleep 400\npair 7 1 8\nsleep 400\nexit 1\n");
    const traced_foo_bar run = run_traced_foo_bar(d.host());
    const host_outcome& o = run.outcome;
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "foo one\nxfoo\n");
    expect_channels_of_foo_bar(run.trace);
}

// As `... | head -1`: the run ends once pipeline-host finds the reader gone,
// without a word, and pipeline-host by SIGPIPE, as other filters end.
TEST(PipelineFilter, EndsQuietlyWithTheStatusOfSigpipeWhenTheReaderGoesAway) {
    const std::string large = inputs()[2].make();
    host_run r = filter_run({"contains the"}, large);
    r.close_output_after_lines = 1;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    ASSERT_FALSE(o.exited);
    EXPECT_EQ(o.signal, SIGPIPE);
    EXPECT_EQ(o.err, "");
    const std::string first = expected_output({"contains the"}, large);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1), first.substr(0, first.find('\n') + 1));
}

// Started as cron may start it, with descriptor 2 closed: the run goes as
// usual, and what pipeline-host would say there goes nowhere.
TEST(PipelineFilter, RunsAsUsualWithDescriptorTwoClosed) {
    struct closed_case {
        std::string input;
        int status;
        std::string passed;
    };
    const closed_case cases[] = {
        {"foo\nbar\nfour\n", 0, "foo\nfour\n"},
        {"foo\n" + std::string(1024, 'o') + "\nfour\n", 5, "foo\n"},  // refused: said into nothing
    };
    for (const closed_case& c : cases) {
        host_run r = filter_run({"contains o"}, c.input);
        r.closed_fds = {2};
        const host_outcome o = run_host(r);
        ASSERT_FALSE(o.timed_out);
        ASSERT_TRUE(o.exited);
        EXPECT_EQ(o.status, c.status) << c.passed;
        EXPECT_EQ(o.out, c.passed);
        EXPECT_EQ(o.err, "");
    }
}

// An executable file that is no program: a binfmt_misc handler that names
// it as its interpreter makes the kernel refuse what the handler takes with
// "Exec format error", as a kernel without 32-bit support refuses a 32-bit
// program. It lies beside the test, where files may be run (a temporary
// folder may not allow it, and the refusal would then be another).
class refusing_interpreter {
public:
    refusing_interpreter() {
        const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::string templ = (here / "refusing-interpreter-XXXXXX").string();
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) return;
        const std::string text = "no program\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        path_ = templ;
        if (!written || ::chmod(path_.c_str(), 0755) != 0) path_.clear();
    }
    ~refusing_interpreter() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The words for unshare that run `then` in a user namespace of its own, with
// a private binfmt_misc whose one handler takes 32-bit x86 programs and gives
// them to `refuser`: there, on every kind of machine, the kernel refuses a
// 32-bit program. Status 97 where no such namespace can be made.
std::vector<std::string> in_refusing_namespace(const std::string& refuser, const std::string& then) {
    // 32-bit x86 ELF executables and shared objects, as binfmt_misc reads an
    // entry (the kernel undoes "\xNN").
    const std::string entry =
        ":refuse-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:"
        "\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:" +
        refuser + ":";
    return {"-Urm", "sh", "-c",
            "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 97; printf '%s' '" + entry +
                "' > /proc/sys/fs/binfmt_misc/register || exit 97; " + then};
}

// pipeline-host run as a filter where the kernel refuses 32-bit programs.
// `search_path`, when given, is pipeline-host's PATH.
host_run where_refused(const std::string& refuser, const std::vector<std::string>& args, const std::string& input,
                       const std::string& search_path = "") {
    host_run r = filter_run(args, input);
    const std::string path = search_path.empty() ? "" : "PATH=" + search_path + " ";
    std::vector<std::string> words = in_refusing_namespace(refuser, path + "exec \"$0\" \"$@\"");
    words.push_back(PIPELINE_HOST);
    r.args.insert(r.args.begin(), words.begin(), words.end());
    r.path = "/usr/bin/unshare";
    return r;
}

// Where the kernel refuses 32-bit programs and no binfmt_misc handler runs
// them, pipeline-host starts them through the emulator on its PATH itself,
// and where there is none, says what to install before anything starts.
// A private binfmt_misc shows that kernel on every machine that lets a user
// namespace have one.
TEST(PipelineFilter, RunsTheProgramsThroughTheEmulatorWhereTheKernelRefusesThem) {
    const refusing_interpreter refuser;
    ASSERT_FALSE(refuser.path().empty());
    host_run word_count;
    word_count.path = "/usr/bin/unshare";
    word_count.args = in_refusing_namespace(refuser.path(), "exec \"$0\" 6</dev/null");
    word_count.args.push_back(built("word-count"));
    const host_outcome refusal = run_host(word_count);
    if (refusal.exited && refusal.status == 97)
        GTEST_SKIP() << "no user namespace with a binfmt_misc of its own here: " << refusal.err;
    ASSERT_EQ(refusal.status, 126) << "the kernel ran a 32-bit program that it should refuse: " << refusal.err;
    ASSERT_NE(refusal.err.find("Exec format error"), std::string::npos) << refusal.err;

    const host_outcome o =
        run_host(where_refused(refuser.path(), {"--report", "contains x", "lacks y"}, "a x\nb x\nx y\n"));
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "a x\nb x\n");
    EXPECT_EQ(lines_of(o.err), good_report({"contains x", "lacks y"}));

    const host_outcome refused = run_host(where_refused(refuser.path(), {"contains x"}, "a x\n", "/nonexistent"));
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "pipeline-host: this kernel runs no 32-bit programs; install qemu-user-static\n");
}

// An emulator that fails before the program runs ends as a program might:
// with status 1, that of a failed allocator check. A trial start tells the
// two apart, and the words name the emulator.
TEST(PipelineFilter, NamesTheEmulatorWhenItFailsBeforeTheProgramRuns) {
    const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path dir = here / ("failing-emulator-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string emulator = (dir / "qemu-i386-static").string();
    std::ofstream(emulator) << "#!/bin/sh\necho 'emulator: cannot reserve memory' >&2\nexit 1\n";
    std::filesystem::permissions(emulator, std::filesystem::perms::owner_all);
    host_run r = filter_run({"contains h"}, "hi\n");
    r.environment = {"PIPELINE_HOST_EMULATE=1", "PATH=" + dir.string() + ":/usr/bin:/bin"};
    const host_outcome o = run_host(r);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("pipeline-host: contains ended with status 1: the emulator that starts it (" + emulator +
                         ") failed before it ran\n"),
              std::string::npos)
        << o.err;
}

// Stand-ins record what they were given: the answers on the manager's
// descriptor 0, pipes of their own for the first stage's input and the last
// stage's output, the null device elsewhere, and the own-input setting for
// the first stage alone, and to every stage the setting that lets its
// output wait for its input to pause, naming the descriptor it writes, the
// one that lets it take its input in bulk, and the reading end of one pipe,
// the same for all, whose end ends the pause after the wiring. The services
// that are no stage are not started.
TEST(PipelineFilter, GivesTheFirstStageAloneTheInputAndTheLastAloneTheOutput) {
    probe_dir d;
    d.plan("service", "fds\nuntileof 0\nexit 1\n");
    for (int i = 1; i < 6; ++i) d.plan(NAMES[i], "fds\nexit 0\n");
    host_run r;
    r.path = d.host();
    r.args = {"lacks a", "contains b"};
    r.input = "line\n";
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(d.read("service", ".got"), "2\n0\n\na\nb\nEOF\n");

    const auto fds_of = [&](const char* name) { return descriptors(d.read(name, ".fds")); };
    const auto target = [](const std::string& mode_target) { return mode_target.substr(mode_target.find(' ') + 1); };
    const std::string null = "/dev/null";
    const auto manager = fds_of("service"), lacks = fds_of("lacks"), contains = fds_of("contains");
    EXPECT_TRUE(target(manager.at(0)).starts_with("pipe:"));
    EXPECT_EQ(target(manager.at(1)), null);
    EXPECT_TRUE(target(lacks.at(0)).starts_with("pipe:"));
    EXPECT_NE(target(lacks.at(0)), o.input_pipe) << "the first stage reads pipeline-host's pipe";
    EXPECT_NE(target(lacks.at(0)), target(manager.at(0)));
    EXPECT_EQ(target(lacks.at(1)), null);
    EXPECT_EQ(target(contains.at(0)), null);
    EXPECT_TRUE(target(contains.at(1)).starts_with("pipe:"));
    EXPECT_NE(target(contains.at(1)), o.output_pipe);
    for (const char* name : {"word-count", "compress", "decompress"}) EXPECT_FALSE(d.ran(name)) << name;
    // lacks writes into the channel of contains (service 0, written on 3).
    using environment = std::set<std::string>;
    const std::map<std::string, environment> settings = {
        {"lacks", {"TUL_HOST_OWN_INPUT=1", "TUL_HOST_HOLD_OUTPUT=3", "TUL_HOST_BULK_INPUT=1"}},
        {"contains", {"TUL_HOST_HOLD_OUTPUT=1", "TUL_HOST_BULK_INPUT=1"}},
    };
    const std::string wiring_done = "TUL_HOST_WIRING_DONE=";
    std::set<std::string> wiring_pipes;
    for (const char* name : {"service", "contains", "lacks"}) {
        EXPECT_EQ(target(fds_of(name).at(2)), o.error_pipe) << name;
        std::istringstream fds(d.read(name, ".fds"));
        environment given;
        int wiring_fd = -1;
        for (std::string line; std::getline(fds, line);) {
            if (!line.starts_with("env ")) continue;
            if (line.starts_with("env " + wiring_done)) wiring_fd = std::stoi(line.substr(4 + wiring_done.size()));
            else given.insert(line.substr(4));
        }
        const auto wanted = settings.find(name);
        EXPECT_EQ(given, wanted != settings.end() ? wanted->second : environment{}) << name;
        EXPECT_EQ(wiring_fd >= 0, wanted != settings.end()) << name;
        if (wiring_fd < 0) continue;
        EXPECT_GT(wiring_fd, 12) << name;
        const std::string end = fds_of(name).at(wiring_fd);
        EXPECT_TRUE(end.starts_with("r pipe:")) << name << ": " << end;
        wiring_pipes.insert(target(end));
    }
    EXPECT_EQ(wiring_pipes.size(), 1u);
    for (const auto& [fd, end] : manager) EXPECT_FALSE(wiring_pipes.contains(target(end))) << fd;
}

TEST(PipelineFilter, HelpShowsBothUsesTheDialogueOptionAndTheFilterStatuses) {
    probe_dir d;
    host_run r;
    r.path = d.host();
    r.args = {"--help", "contains x"};
    const host_outcome o = run_host(r);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    for (const char* part : {"Usage: pipeline-host [--report] [--trace FILE] [--dialogue] [--progress] [--jobs N]\n"
                             "                     [--] STAGE...\n",
                             "\n       pipeline-host [--report] [--trace FILE]\n",
                             "\n  pipeline-host 'contains error' 'lacks debug' word-count < app.log\n",
                             "\n  --dialogue ", "\n  --progress ", "\n  5      input refused", "141 (SIGPIPE)"})
        EXPECT_NE(o.out.find(part), std::string::npos) << part;
    for (const char* name : NAMES) EXPECT_FALSE(d.ran(name)) << name;
}
