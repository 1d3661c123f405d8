// The stages' pattern search: occurs on one line and pattern_finder on a
// stretch of lines find exactly what trying every offset finds. A table pins
// the cases where a search that skips could go wrong; a sweep over short
// strings of few letters checks every answer against the plain search.
#include <gtest/gtest.h>

#include <stage/stage.h>

#include <random>
#include <string>

namespace {

using namespace std::string_literals;

// Every offset, leftmost first: the answer the search must give.
std::string::size_type plain_search(const std::string& pattern, const std::string& text) {
    if (pattern.size() > text.size()) return std::string::npos;
    for (std::string::size_type at = 0; at + pattern.size() <= text.size(); ++at)
        if (text.compare(at, pattern.size(), pattern) == 0) return at;
    return std::string::npos;
}

struct search_case {
    const char* name;
    std::string pattern;
    std::string text;
    bool found;
};

const search_case CASES[] = {
    {"AtTheStart", "static", "static int x;", true},
    {"AtTheEnd", "inline", "static inline", true},
    {"OverlappingPrefix", "aab", "aaab", true},
    {"PrefixRepeatedWithoutAMatch", "aab", "aaaaaaa", false},
    {"HighBytes", "\xe9t\xe9", "caf\xc3\xa9 \xe9t\xe9", true},
    {"HighByteAgainstItsLowTwin", "\xe9", "i", false},
    {"OneByte", "x", "abcx", true},
    {"OneByteAbsent", "x", "abc", false},
    {"FortyNineBytes", std::string(48, 'z') + "y", "a" + std::string(60, 'z') + "y", true},
    {"FortyNineBytesOneShort", std::string(48, 'z') + "y", std::string(47, 'z') + "y", false},
    {"LongerThanTheLine", "abcdef", "abc", false},
    {"EmptyPattern", "", "anything", true},
    {"EmptyPatternEmptyLine", "", "", true},
    {"WholeLine", "exact", "exact", true},
    {"LastByteMatchesOnly", "xyz", "aaz bbz cyz", false},
};

class Search : public testing::TestWithParam<search_case> {};

TEST_P(Search, OccursAndTheFinderAgreeWithEveryOffset) {
    const search_case& c = GetParam();
    ASSERT_EQ(plain_search(c.pattern, c.text) != std::string::npos, c.found);
    EXPECT_EQ(stage::occurs(c.pattern.c_str(), c.text.data(), c.text.size()), c.found);
    const stage::pattern_finder finder(c.pattern.c_str());
    const char* at = finder.find(c.text.data(), c.text.data() + c.text.size());
    const auto expected = plain_search(c.pattern, c.text);
    if (expected == std::string::npos) EXPECT_EQ(at, nullptr);
    else EXPECT_EQ(at, c.text.data() + expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Search, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<search_case>& i) { return std::string(i.param.name); });

// occurs looks only at the first `size` bytes: a match that needs one more
// byte is no match.
TEST(Search, OccursLooksNoFurtherThanTheSizeGiven) {
    const std::string text = "abcstatic";
    EXPECT_FALSE(stage::occurs("static", text.data(), text.size() - 1));
    EXPECT_TRUE(stage::occurs("static", text.data(), text.size()));
}

// Short strings over three letters (one a high byte) meet every kind of
// partial match; the finder also starts and ends at every offset of a text.
TEST(Search, AgreesWithEveryOffsetOverManyShortStrings) {
    std::mt19937 random(18);
    const std::string letters = "ab\xf0";
    const auto make = [&](std::size_t max) {
        std::string s(random() % (max + 1), ' ');
        for (char& c : s) c = letters[random() % letters.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string pattern = make(5);
        const std::string text = make(40);
        const auto expected = plain_search(pattern, text);
        ASSERT_EQ(stage::occurs(pattern.c_str(), text.data(), text.size()), expected != std::string::npos)
            << pattern << " in " << text;
        const stage::pattern_finder finder(pattern.c_str());
        const std::size_t from = random() % (text.size() + 1);
        const std::string rest = text.substr(from);
        const auto in_rest = plain_search(pattern, rest);
        const char* at = finder.find(text.data() + from, text.data() + text.size());
        ASSERT_EQ(at, in_rest == std::string::npos ? nullptr : text.data() + from + in_rest)
            << pattern << " in " << rest;
    }
}

}  // namespace
