// The stages' pattern search, stage::occurs: what trying every offset of a
// line finds, within the size given and with the pattern up to its NUL. The
// search itself is the line rules' (tul/lines.h), whose own suite pins its
// edges; here a sweep over short strings of few letters checks the stage's
// answer against the plain search.
#include <gtest/gtest.h>

#include <stage/stage.h>

#include <random>
#include <string>

namespace {

// Every offset, leftmost first: whether the search must find the pattern.
bool plain_occurs(const std::string& pattern, const std::string& text) {
    for (std::string::size_type at = 0; at + pattern.size() <= text.size(); ++at)
        if (text.compare(at, pattern.size(), pattern) == 0) return true;
    return false;
}

// occurs looks only at the first `size` bytes: a match that needs one more
// byte is no match.
TEST(Search, OccursLooksNoFurtherThanTheSizeGiven) {
    const std::string text = "abcstatic";
    EXPECT_FALSE(stage::occurs("static", text.data(), text.size() - 1));
    EXPECT_TRUE(stage::occurs("static", text.data(), text.size()));
}

// The pattern ends at its NUL: what follows it is not looked for.
TEST(Search, ThePatternEndsAtItsNul) {
    const char pattern[] = "ab\0zz";
    EXPECT_TRUE(stage::occurs(pattern, "xaby", 4));
    EXPECT_TRUE(stage::occurs("", "", 0));
    EXPECT_FALSE(stage::occurs("a", "", 0));
}

// Short strings over three letters (one a high byte) meet every kind of
// partial match.
TEST(Search, OccursWhereEveryOffsetFindsItOverManyShortStrings) {
    std::mt19937 random(18);
    const std::string letters = "ab\xf0";
    const auto make = [&](std::size_t max) {
        std::string s(random() % (max + 1), ' ');
        for (char& c : s) c = letters[random() % letters.size()];
        return s;
    };
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string pattern = make(5);
        const std::string text = make(40);
        const bool expected = plain_occurs(pattern, text);
        ASSERT_EQ(stage::occurs(pattern.c_str(), text.data(), text.size()), expected) << pattern << " in " << text;
        found += expected ? 1 : 0;
    }
    EXPECT_GT(found, 2000);
    EXPECT_GT(20000 - found, 2000);
}

}  // namespace
