/*
 * Fixes what tul's string routines return and write, above all where they differ from their usual
 * C or BSD namesakes: null arguments, bytes above 0x7F, and counts limited to what was copied.
 * Most tests stand alone, but the strtok calls within a test depend on their order, because a null
 * string continues from the position the previous call left.
 */
#include <tul/libc.h>
#include <tul/malloc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The result is the difference at the first unequal byte: "ab" against "abc" gives 0 - 'c', and
// 0x80 against 0x01 gives 128 - 1 = 127.
TEST(Strcmp, ComparesUnsignedBytesAndTreatsNullAsEqual) {
    struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "abc", 0}, {"ab", "abc", -'c'}, {"abc", "ab", 'c'},
        {"\x80", "\x01", 127}, {"", "", 0}, {nullptr, "x", 0}, {"x", nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tul::strcmp(c.a, c.b), c.expected);
}

TEST(Strncmp, GoesOnThroughZeroBytesUpToTheCount) {
    // The standard strncmp would stop at the shared zero byte and give 0; here the fourth byte, x
    // against c, decides.
    EXPECT_GT(tul::strncmp("ab\0x", "ab\0c", 4), 0);
    EXPECT_EQ(tul::strncmp("ab\0x", "ab\0c", 3), 0);
    EXPECT_EQ(tul::strncmp("\x80", "\x01", 1), 127);
    EXPECT_EQ(tul::strncmp("a", "b", 0), 0);
    EXPECT_EQ(tul::strncmp(nullptr, "b", 1), 0);
}

// BSD strlcpy returns the full source length, 10 in each case here. This one returns the bytes
// copied, so size 4 gives 3.
TEST(Strlcpy, CopiesAtMostSizeMinusOneAndCountsWhatItCopied) {
    struct {
        tul::size_t size;
        tul::size_t result;
        std::string dst;  // bytes written, terminator included
    } cases[] = {
        {0, 0, ""},
        {1, 0, std::string(1, '\0')},
        {4, 3, std::string("012\0", 4)},
        {20, 10, std::string("0123456789\0", 11)},
    };
    for (const auto& c : cases) {
        char buf[24];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(tul::strlcpy(buf, "0123456789", c.size), c.result);
        EXPECT_EQ(std::string(buf, c.dst.size()), c.dst);
        // The '#' after the terminator must survive, which rules out both an overrun and zero
        // padding.
        EXPECT_EQ(buf[c.dst.size()], '#');
    }
    char buf[4] = "abc";
    EXPECT_EQ(tul::strlcpy(nullptr, "x", 4), 0u);
    EXPECT_EQ(tul::strlcpy(buf, nullptr, 4), 0u);
    EXPECT_STREQ(buf, "abc");
}

TEST(Strlcat, AppendsWithinTheSizeAndCountsTheLengthPlusWhatItAppended) {
    char buf[12] = "hello";
    std::memset(buf + 6, '#', 6);
    // Size 8 less the 5 bytes present and the terminator leaves room for "wo", hence 5 + 2 = 7.
    EXPECT_EQ(tul::strlcat(buf, "world", 8), 7u);
    EXPECT_EQ(std::string(buf, 9), std::string("hellowo\0#", 9));

    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within the size
    // With no terminator within the size, the size itself is returned and nothing is appended.
    EXPECT_EQ(tul::strlcat(full, "x", 4), 4u);
    EXPECT_EQ(std::string(full, 4), "abcd");
    EXPECT_EQ(tul::strlcat(buf, "x", 0), 0u);
    EXPECT_EQ(tul::strlcat(nullptr, "x", 4), 0u);
}

TEST(Strchr, FindsBytesZeroToTwoHundredFiftyFiveOnly) {
    const char s[] = "ab\xC8z";
    EXPECT_EQ(tul::strchr(s, 'b'), s + 1);
    EXPECT_EQ(tul::strchr(s, 200), s + 2);
    EXPECT_EQ(tul::strchr(s, 0), s + 4);
    EXPECT_EQ(tul::strchr(s, 'q'), nullptr);
    EXPECT_EQ(tul::strchr(s, 256), nullptr);
    EXPECT_EQ(tul::strchr(s, -1), nullptr);
    // As a signed char 0xC8 is -56 and is not found, so callers have to pass such a byte as 200.
    EXPECT_EQ(tul::strchr(s, static_cast<signed char>('\xC8')), nullptr);
    EXPECT_EQ(tul::strchr(nullptr, 'a'), nullptr);
}

TEST(Strspn, NeverFindsHighBytesInTheSet) {
    EXPECT_EQ(tul::strspn("aabxa", "ab"), 3u);
    // The literal is split because \xC8a would be read as one hex escape. 0xC8 in the set matches
    // nothing, so the span ends at once.
    EXPECT_EQ(tul::strspn("\xC8" "a", "a\xC8"), 0u);
    EXPECT_EQ(tul::strcspn("xy,z", ",;"), 2u);
    // Both 0xC8 bytes are passed over and only the comma stops the count.
    EXPECT_EQ(tul::strcspn("\xC8\xC8,", "\xC8,"), 2u);
    EXPECT_EQ(tul::strspn(nullptr, "a"), 0u);
    EXPECT_EQ(tul::strcspn("a", nullptr), 0u);
}

TEST(Strtok, SkipsRunsOfSeparatorsAndEndsWithNull) {
    char s[] = ",,one,;two;;";
    EXPECT_STREQ(tul::strtok(s, ",;"), "one");
    EXPECT_STREQ(tul::strtok(nullptr, ",;"), "two");
    EXPECT_EQ(tul::strtok(nullptr, ",;"), nullptr);
    EXPECT_EQ(tul::strtok(nullptr, ",;"), nullptr);

    char seps[] = ";;;";
    EXPECT_EQ(tul::strtok(seps, ";"), nullptr);

    char high[] = "a\xC8" "b c";
    // 0xC8 does not separate even though it is in the set; only the space ends the token.
    EXPECT_STREQ(tul::strtok(high, "\xC8 "), "a\xC8" "b");
    EXPECT_STREQ(tul::strtok(nullptr, "\xC8 "), "c");
}

TEST(Strtok, KeepsTheStringGivenWithANullSeparatorSet) {
    char s[] = "x y";
    // The null set yields no token, yet the string is remembered, so the next call starts at "x".
    EXPECT_EQ(tul::strtok(s, nullptr), nullptr);
    EXPECT_STREQ(tul::strtok(nullptr, " "), "x");
    EXPECT_STREQ(tul::strtok(nullptr, " "), "y");
    EXPECT_EQ(tul::strtok(nullptr, " "), nullptr);
}

TEST(Strdup, CopiesIntoFreshMemoryAndGivesNullForNull) {
    const char src[] = "configure me";
    char* copy = tul::strdup(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_STREQ(copy, src);
    // An empty string still gets a block of its own for the terminator, which has to be freed like
    // any other copy.
    char* empty = tul::strdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(tul::strdup(nullptr), nullptr);
    tul::free(copy);
    tul::free(empty);
}

}  // namespace
