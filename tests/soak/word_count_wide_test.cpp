// word-count over more words than 32 bits hold: a stream of some 8.6 GB,
// made while the stage reads it, so it is the suite's longest run but one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "process.h"

namespace {

using namespace std::string_literals;

constexpr int WORD_COUNT = 1;  // its channel index, as the manager numbers them

// One pipe's worth of lines of 32 one-byte words: two bytes a word, as dense
// as words can come.
std::string block_of_words() {
    std::string line;
    for (int i = 0; i < 31; ++i) line += "a ";
    line += "a\n";
    std::string block;
    while (block.size() < 65536) block += line;
    return block;
}

TEST(WordCountBeyond32Bits, CountsMoreThanFourBillionWordsExactly) {
    const std::string block = block_of_words();
    constexpr std::uint64_t words_per_block = 65536 / 64 * 32;
    // 2^32 words and one block more: a count that wrapped would show that
    // block's words alone.
    constexpr std::uint64_t blocks = (std::uint64_t{1} << 32) / words_per_block + 1;
    support::launch l;
    l.program = "word-count";
    l.channel[WORD_COUNT] = support::pair(1, 0);
    // Taken in bulk, as a stage of a filter run takes its input.
    l.environment = {"TUL_HOST_OWN_INPUT=1", "TUL_HOST_BULK_INPUT=1"};
    l.input = block;
    l.input_times = blocks;
    l.timeout_ms = 600'000;
    const support::outcome o = support::run(l);
    ASSERT_FALSE(o.timed_out);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    // The input ended without the end line: a failed read, the count still out.
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.out, std::to_string(blocks * words_per_block) + "\n" + "\0\n"s);
}

}  // namespace
