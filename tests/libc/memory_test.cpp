/*
 * Pins down the results of tul's memory routines and strlen, including cases the C standard leaves
 * undefined, such as null arguments and overlapping copies.
 */
#include <tul/libc.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Memset, StoresTheLowByteAndReturnsTheAreaButLeavesNullAlone) {
    unsigned char buf[6] = {9, 9, 9, 9, 9, 9};
    // Starts at index 1 and stores four bytes, so the 9 at either end shows a write outside the
    // area.
    EXPECT_EQ(tul::memset(buf + 1, 0x1AB, 4), buf + 1);
    const unsigned char expected[6] = {9, 0xAB, 0xAB, 0xAB, 0xAB, 9};
    EXPECT_EQ(0, std::memcmp(buf, expected, 6));
    EXPECT_EQ(tul::memset(buf, 0, 0), buf);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(tul::memset(nullptr, 0, 10), nullptr);
}

TEST(Memcpy, CopiesForwardSoAnEarlierDestinationIsExact) {
    char buf[] = "abcdefgh";
    // Each byte is read before the copy overwrites it; the last two, "gh", stay as they were.
    EXPECT_EQ(tul::memcpy(buf, buf + 2, 6), buf);
    EXPECT_STREQ(buf, "cdefghgh");
    EXPECT_EQ(tul::memcpy(nullptr, nullptr, 0), nullptr);
}

// The result is the difference itself: 0x80 counts as -128, and -128 - 1 gives -129.
TEST(Memcmp, ComparesBytesAsSignedValues) {
    struct {
        const char* a;
        const char* b;
        tul::size_t n;
        int expected;
    } cases[] = {
        {"\x80", "\x01", 1, -129},
        {"\x01", "\x80", 1, 129},
        {"abc", "abd", 3, -1},
        {"abc", "abd", 2, 0},
        {"x", "y", 0, 0},
        {"a\0b", "a\0c", 3, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(tul::memcmp(c.a, c.b, c.n), c.expected) << c.a;
}

TEST(Strlen, CountsBytesBeforeTheZeroAndGivesZeroForNull) {
    EXPECT_EQ(tul::strlen("hello"), 5u);
    EXPECT_EQ(tul::strlen(""), 0u);
    EXPECT_EQ(tul::strlen("ab\0cd"), 2u);
    EXPECT_EQ(tul::strlen(nullptr), 0u);
}

}  // namespace
