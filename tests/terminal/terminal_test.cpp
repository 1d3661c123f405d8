// The dialogue and a filtered run on a real terminal, as a user has them:
// the terminal echoes what is typed, Ctrl-D is the end of input and Ctrl-@
// types the NUL byte of the line that ends a run. Every step waits for what
// the screen shows, never for a fixed time.
#include "terminal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace terminal_test;

namespace {

// The screen texts restate the wire's numbers (65535, the descriptors) by
// hand on purpose: they are what the user must see.
constexpr int COLUMNS = 160;
constexpr int ROWS = 60;

std::string command() { return std::string("'") + PIPELINE_HOST + "' --report"; }

std::string prompt(const std::string& ids) {
    return "Which function do you wish to include?  Available: [" + ids +
           "] (Enter an empty line to stop configuration)\n";
}

std::string stop(const std::string& name, int via) {
    return "Setting " + name + " to read from 65535 and write to 65535 (via " + std::to_string(via) + ")\n";
}

const std::string GREETING =
    "Function pipelines made easy!\navailable functions include:\n"
    "0: contains\n1: word-count\n2: lacks\n3: compress\n4: decompress\n";

// Waits until the screen shows `text` on some line; fails the test if it
// never does.
void wait_until_shown(const terminal& t, const std::string& text) {
    std::string last;
    ASSERT_TRUE(t.wait_for([&](const std::string& s) { return shows(s, text); }, last))
        << "never shown: " << text << "\nscreen:\n" << last;
}

// Answers one question of the dialogue once it is on the screen.
void answer(terminal& t, const std::string& question, const std::string& reply) {
    wait_until_shown(t, question);
    if (!reply.empty()) t.type(reply);
    t.press({"Enter"});
}

void start(terminal& t) {
    ASSERT_TRUE(t.started()) << "tmux did not start; scripts/setup installs it";
}

}  // namespace

TEST(Terminal, RunsTheDialogueFiltersTheLinesAndEndsAtCtrlDWithTheFirstStagesFailedRead) {
    terminal t(command(), COLUMNS, ROWS);
    start(t);
    answer(t, "Available: [01234]", "0");
    answer(t, "Available: [1234]", "2");
    answer(t, "Available: [134]", "");
    answer(t, "How do you want to configure 'contains'?", "foo");
    answer(t, "How do you want to configure 'lacks'?", "bar");
    const std::string wired = "Setting lacks to read from 8 and write to 1 (via 7)";
    wait_until_shown(t, wired);

    // The terminal echoes each answer on the line after its question.
    const std::string dialogue = GREETING + prompt("01234") + "0\n" + prompt("1234") + "2\n" + prompt("134") + "\n" +
                                 stop("word-count", 5) + stop("compress", 9) + stop("decompress", 11) +
                                 "function pipeline: contains lacks\n" +
                                 "How do you want to configure 'contains'?\nfoo\n" +
                                 "How do you want to configure 'lacks'?\nbar\n" +
                                 "Setting contains to read from 0 and write to 7 (via 3)\n" + wired + "\n";
    const std::string screen = t.screen();
    EXPECT_TRUE(screen.starts_with(dialogue)) << screen;

    for (const char* line : {"foo one", "foo bar", "two", "xfoo"}) {
        t.type(line);
        t.press({"Enter"});
    }
    // Each kept line shows twice, as typed and as the pipeline's output.
    std::string last;
    ASSERT_TRUE(t.wait_for(
        [](const std::string& s) { return count_lines(s, "foo one") == 2 && count_lines(s, "xfoo") == 2; }, last))
        << last;

    t.press({"C-d"});
    const auto status = t.wait_for_end();
    ASSERT_TRUE(status.has_value()) << t.screen();
    EXPECT_EQ(*status, 3);
    const std::string end = t.screen();
    EXPECT_EQ(count_lines(end, "foo bar"), 1) << end;
    EXPECT_EQ(count_lines(end, "two"), 1) << end;
    EXPECT_EQ(count_lines(end, "contains: exit status 4"), 1) << end;
    EXPECT_EQ(count_lines(end, "lacks: exit status 0"), 1) << end;
    // Said without --report too: which program ended badly, and why.
    EXPECT_TRUE(shows(end, "pipeline-host: the input ended (Ctrl-D), so contains ended with status 4 and the run "
                           "with 3")) << end;
}

TEST(Terminal, CountsTheWordsOfAFilteredRunEndedByANulLineTypedAsCtrlAt) {
    terminal t(command(), COLUMNS, ROWS);
    start(t);
    answer(t, "Available: [01234]", "2");
    answer(t, "Available: [0134]", "1");
    answer(t, "Available: [034]", "");
    answer(t, "How do you want to configure 'lacks'?", "bad");
    wait_until_shown(t, "Setting word-count to read from 6 and write to 1 (via 5)");

    for (const char* line : {"one two", "bad three", "four five six"}) {
        t.type(line);
        t.press({"Enter"});
    }
    wait_until_shown(t, "four five six");
    t.press({"C-@", "Enter"});

    const auto status = t.wait_for_end();
    ASSERT_TRUE(status.has_value()) << t.screen();
    EXPECT_EQ(*status, 0);
    const std::string end = t.screen();
    // "bad three" is dropped: two and three words are left.
    EXPECT_EQ(count_lines(end, "5"), 1) << end;
    for (const char* report : {"service: exit status 1", "lacks: exit status 0", "word-count: exit status 0"})
        EXPECT_EQ(count_lines(end, report), 1) << report << "\n" << end;
}

// --progress on a terminal: one line redrawn in place while the input goes
// through, with the file's size and the share done, and wiped when the run is
// over. The reader of the output starts late, so the run lasts while the
// pipes fill up; the status is the reader's.
TEST(Terminal, ShowsTheProgressOfAFilterRunOnOneLineAndWipesItAtTheEnd) {
    const std::string input = std::filesystem::temp_directory_path() /
                              ("pipeline-host-progress-" + std::to_string(::getpid()));
    {
        std::ofstream out(input);
        for (int i = 0; i < 200000; ++i) out << "line " << i << " of the input\n";
    }
    terminal t(std::string("'") + PIPELINE_HOST + "' --progress 'contains line' < '" + input +
                   "' | { sleep 2; cat > /dev/null; }",
               COLUMNS, ROWS);
    start(t);
    std::string seen;
    EXPECT_TRUE(t.wait_for([](const std::string& s) { return shows(s, " of ") && shows(s, "%), "); }, seen))
        << seen;
    EXPECT_TRUE(shows(seen, "pipeline-host: ")) << seen;
    const auto status = t.wait_for_end();
    ASSERT_TRUE(status.has_value()) << t.screen();
    EXPECT_EQ(*status, 0);
    const std::string end = t.screen();
    EXPECT_FALSE(shows(end, "pipeline-host: ")) << end;
    std::filesystem::remove(input);
}

namespace {

// pipeline-host typed in a shell that then reads what is left on the
// terminal, as an interactive shell would take it for its next command.
std::string then_the_shell() {
    return "bash -c \"" + command() + "; read -t 2 rest; echo shell got: [\\$rest]\"";
}

struct leftover_case {
    std::string name;
    // Keys typed, but "Enter" and "C-d" pressed: after the first prompt's
    // "0", then at the configuration prompt of contains and on.
    std::vector<std::string> choice;
    std::vector<std::string> keys;
    std::string says;               // the one cause
};

void PrintTo(const leftover_case& c, std::ostream* os) { *os << c.name; }

// Each case types on after what fails, before the first stage's wait after
// its wiring is over.
const leftover_case LEFTOVERS[] = {
    {"LineOverTheLimit", {"Enter"}, {"Q", "Enter", std::string(1100, 'a') + "Q", "Enter", "short Q", "Enter"},
     "pipeline-host: contains ended with status 4: a line was over 1023 bytes; the rest of what was typed was "
     "dropped"},
    {"ConfigurationOverTheLimit", {"Enter"}, {std::string(63, 'c'), "Enter"},
     "pipeline-host: service ended with status 3: a configuration line was over 49 bytes; the rest of what was "
     "typed was dropped"},
    {"EndOfInputThenTypedText", {"Enter"}, {"Q", "Enter", "xQ", "Enter", "C-d", "echo TYPEAHEAD", "Enter"},
     "pipeline-host: the input ended (Ctrl-D), so contains ended with status 4 and the run with 3; the rest of "
     "what was typed was dropped"},
    // Two stages left without their wiring wait for each other: the run
    // lasts until pipeline-host ends them, and the text is typed before.
    {"EndOfInputAtTheConfigurationThenTypedText", {"2", "Enter", "Enter"}, {"C-d", "ls", "Enter"},
     "pipeline-host: service ended with status 3: the input ended (Ctrl-D) before a configuration line, so the "
     "run cannot finish; ended the programs still running after 2 seconds: contains lacks; the rest of what was "
     "typed was dropped"},
    // The manager takes the end of its input for the empty line that ends
    // the choice, and reads on.
    {"LineOverTheLimitAfterCtrlDEndedTheChoice", {"C-d"},
     {"Q", "Enter", std::string(1100, 'a') + "Q", "Enter", "short Q", "Enter"},
     "pipeline-host: contains ended with status 4: a line was over 1023 bytes; the rest of what was typed was "
     "dropped"},
};

class TerminalLeftover : public testing::TestWithParam<leftover_case> {};

void press_or_type(terminal& t, const std::string& key) {
    if (key == "Enter" || key == "C-d") t.press({key});
    else t.type(key);
}

}  // namespace

// A typed run that fails leaves nothing of what was typed for the shell, and
// names the one cause.
TEST_P(TerminalLeftover, NeverReachesTheShellAndTheCauseIsSaidOnce) {
    const leftover_case& c = GetParam();
    terminal t(then_the_shell(), COLUMNS, ROWS);
    start(t);
    answer(t, "Available: [01234]", "0");
    wait_until_shown(t, "Available: [1234]");
    for (const std::string& key : c.choice) press_or_type(t, key);
    wait_until_shown(t, "How do you want to configure 'contains'?");
    for (const std::string& key : c.keys) press_or_type(t, key);
    wait_until_shown(t, "shell got: ");
    const std::string end = t.screen();
    EXPECT_EQ(count_lines(end, "shell got: []"), 1) << end;
    EXPECT_EQ(count_lines(end, c.says), 1) << end;
    EXPECT_FALSE(shows(end, "a read failed")) << end;
}

INSTANTIATE_TEST_SUITE_P(Typed, TerminalLeftover, testing::ValuesIn(LEFTOVERS),
                         [](const testing::TestParamInfo<leftover_case>& info) { return info.param.name; });

namespace {

struct filter_leftover_case {
    std::string name;
    std::vector<std::string> keys;  // sent at once, as a paste arrives
    std::string says;               // the refusal, which follows the output
};

void PrintTo(const filter_leftover_case& c, std::ostream* os) { *os << c.name; }

const filter_leftover_case FILTER_LEFTOVERS[] = {
    {"PastedLineOverTheLimit",
     {"error one", "Enter", std::string(1100, 'a'), "Enter", "echo PASTED", "Enter"},
     "pipeline-host: line 2 of the input is longer than 1023 bytes; the run stopped before it; the rest of what "
     "was typed was dropped"},
    {"LineBeginningWithNul",
     {"error one", "Enter", "C-@", "Enter", "echo TYPEAHEAD", "Enter"},
     "pipeline-host: line 2 of the input begins with a NUL byte, which would end the stream; the run stopped "
     "before it; the rest of what was typed was dropped"},
};

class TerminalFilterLeftover : public testing::TestWithParam<filter_leftover_case> {};

// The index of the last line of `screen` that is exactly `line`, or -1.
int last_line(const std::string& screen, const std::string& line) {
    int at = -1, i = 0;
    std::istringstream in(screen);
    for (std::string l; std::getline(in, l); ++i)
        if (l == line) at = i;
    return at;
}

}  // namespace

// A filter run on a terminal that refuses a line leaves nothing of what was
// typed or pasted after it for the shell, and says so after the output of
// the lines before it.
TEST_P(TerminalFilterLeftover, NeverReachesTheShellAndTheRefusalFollowsTheOutput) {
    const filter_leftover_case& c = GetParam();
    terminal t("bash -c \"'" + std::string(PIPELINE_HOST) +
                   "' 'contains error'; read -t 2 rest; echo shell got: [\\$rest]\"",
               COLUMNS, ROWS);
    start(t);
    t.press(c.keys);
    wait_until_shown(t, "shell got: ");
    const std::string end = t.screen();
    EXPECT_EQ(count_lines(end, "shell got: []"), 1) << end;
    EXPECT_EQ(count_lines(end, c.says), 1) << end;
    // Echoed as typed, then passed on by contains, then the refusal.
    EXPECT_EQ(count_lines(end, "error one"), 2) << end;
    EXPECT_LT(last_line(end, "error one"), last_line(end, c.says)) << end;
}

INSTANTIATE_TEST_SUITE_P(Filter, TerminalFilterLeftover, testing::ValuesIn(FILTER_LEFTOVERS),
                         [](const testing::TestParamInfo<filter_leftover_case>& info) { return info.param.name; });

// Lines of `screen` that hold `text` and nothing else but blanks after it
// (what is left of a line wiped with blanks and written over).
int count_lines_blank_after(const std::string& screen, const std::string& text) {
    int n = 0;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(text) && line.find_first_not_of(' ', text.size()) == std::string::npos) ++n;
    return n;
}

// --progress on the terminal that also shows the output: the line drawn in
// place is wiped before each piece of output, so no output line shares a
// screen line with it, and none is left at the end.
TEST(Terminal, KeepsTheOutputLinesWholeWhenTheProgressLineSharesTheirTerminal) {
    terminal t(std::string("{ echo first; sleep 1; echo second; sleep 1; echo third; } | '") + PIPELINE_HOST +
                   "' --progress 'contains d'",
               COLUMNS, ROWS);
    start(t);
    const auto status = t.wait_for_end();
    ASSERT_TRUE(status.has_value()) << t.screen();
    EXPECT_EQ(*status, 0);
    const std::string end = t.screen();
    for (const char* line : {"second", "third"})
        EXPECT_EQ(count_lines_blank_after(end, line), 1) << line << "\n" << end;
    EXPECT_FALSE(shows(end, "pipeline-host: ")) << end;
}
