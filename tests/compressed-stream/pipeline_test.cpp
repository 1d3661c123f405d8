// compress and decompress inside whole pipelines: pipeline-host starts the
// real manager and all five services, the test plays the user on descriptor 0.
#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace {

using namespace std::string_literals;

const std::string NUL_LINE = "\0\n"s;
const std::string MARKER = "\0\n"s;

// What comes after the manager's last words: its log line for the last
// stage's pair ends "(via N)\n".
std::string after_the_dialogue(const std::string& out) {
    const std::size_t via = out.rfind("(via ");
    if (via == std::string::npos) return out;
    return out.substr(out.find('\n', via) + 1);
}

support::outcome run_pipeline(const std::string& input) {
    support::launch l;
    l.program = "pipeline-host";
    l.input = input;
    l.timeout_ms = 60000;
    return support::run(l);
}

TEST(Pipeline, CompressThenDecompressGivesBackWhatWasTyped) {
    const std::string typed = "hello there\nhello there, hello again\n" + std::string(1023, 'w') + "\n\xF1\xFB\xFF\n";
    const support::outcome o = run_pipeline("3\n4\n\n" + typed + NUL_LINE);
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("function pipeline: compress decompress\n"), std::string::npos);
    EXPECT_EQ(after_the_dialogue(o.out), typed + MARKER);
}

TEST(Pipeline, ContainsCompressDecompressLacksFiltersAsWithoutTheMiddle) {
    // Keep lines with "line", compress and decompress them, drop those with "bad".
    const std::string typed = "a line\nno match here\na bad line\nline four\n";
    const support::outcome o = run_pipeline("0\n3\n4\n2\n\nline\nbad\n" + typed + NUL_LINE);
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("function pipeline: contains compress decompress lacks\n"), std::string::npos);
    EXPECT_EQ(after_the_dialogue(o.out), "a line\nline four\n" + MARKER);
}

}  // namespace
