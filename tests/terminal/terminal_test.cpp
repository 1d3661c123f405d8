// The dialogue and a filtered run on a real terminal, as a user has them:
// the terminal echoes what is typed, Ctrl-D is the end of input and Ctrl-@
// types the NUL byte of the line that ends a run. Every step waits for what
// the screen shows, never for a fixed time.
#include "terminal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    EXPECT_TRUE(shows(end, "pipeline-host: contains ended with status 4: a line could not be read")) << end;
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
