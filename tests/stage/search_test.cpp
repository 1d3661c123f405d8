// The stages' pattern search, stage::occurs: whether the pattern, up to its
// NUL, stands at some offset of the first `size` bytes of a line. The search
// itself is the line rules' (tul/lines.h), which their own suite holds to
// trying every offset; here a table pins what occurs adds: the pattern's
// end at its NUL, the size given, and the empty cases.
#include <gtest/gtest.h>

#include <stage/stage.h>

#include <string>

namespace {

using namespace std::string_literals;

struct occurs_case {
    const char* name;
    std::string pattern;  // up to its first NUL
    std::string line;
    tul::size_t left_off;  // bytes at the line's end that occurs is not given
    bool occurs;
};

void PrintTo(const occurs_case& c, std::ostream* os) { *os << c.name; }

const occurs_case CASES[] = {
    {"AtTheStart", "static", "static int x;", 0, true},
    {"AtTheEnd", "inline", "static inline", 0, true},
    {"OneByteShortOfTheEnd", "static", "abcstatic", 1, false},
    {"NowhereAtAll", "river", "the sea", 0, false},
    {"HighBytes", "\xe9t\xe9", "caf\xc3\xa9 \xe9t\xe9", 0, true},
    {"HighByteAgainstItsLowTwin", "\xe9", "i", 0, false},
    {"EndsAtItsNul", "ab\0zz"s, "xaby", 0, true},
    {"EmptyInAnEmptyLine", "", "", 0, true},
    {"EmptyAnywhere", "", "text", 0, true},
    {"AnyInNothing", "a", "a", 1, false},
    {"LongerThanTheSize", "abcdef", "abcdef", 1, false},
};

class Search : public testing::TestWithParam<occurs_case> {};

TEST_P(Search, OccursWithinTheSizeGiven) {
    const occurs_case& c = GetParam();
    EXPECT_EQ(stage::occurs(c.pattern.c_str(), c.line.data(), c.line.size() - c.left_off), c.occurs);
}

INSTANTIATE_TEST_SUITE_P(Table, Search, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<occurs_case>& i) { return std::string(i.param.name); });

}  // namespace
