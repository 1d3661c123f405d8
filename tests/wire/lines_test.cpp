// The line rules and their scans (tul/lines.h), each held to a plain model
// that looks at one byte, or one offset, at a time: a table pins the edges of
// the first line not carried whole (the limit, NULs, the stretch's end), and
// sweeps put every finder at every alignment and length, with the byte sought
// just outside the range too, so that a look past either end would show.
#include <gtest/gtest.h>

#include <tul/lines.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

namespace lines = tul::lines;
using namespace std::string_literals;

// ---- Models -------------------------------------------------------------------------

// Line by line: the start of the first line longer than LINE_LIMIT or holding
// a NUL; a line that the text leaves open only once it is either already.
std::size_t plain_first_not_carried(const std::string& text) {
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string::npos ? text.size() : newline;
        const std::string line = text.substr(start, end - start);
        if (line.size() > lines::LINE_LIMIT || line.find('\0') != std::string::npos) return start;
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return text.size();
}

// Every offset, leftmost first.
std::size_t plain_search(const std::string& pattern, const std::string& text) {
    if (pattern.size() > text.size()) return std::string::npos;
    for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at)
        if (text.compare(at, pattern.size(), pattern) == 0) return at;
    return std::string::npos;
}

std::size_t first_of(const std::string& text) {
    return static_cast<std::size_t>(lines::first_line_not_carried(text.data(), text.data() + text.size()) - text.data());
}

std::string line(std::size_t length, char fill = 'a') { return std::string(length, fill) + "\n"; }

// ---- The first line not carried whole -------------------------------------------

struct stretch_case {
    const char* name;
    std::string text;
    std::size_t first;  // where the first line not carried whole starts
};

const std::string SHORT_LINES = line(5) + line(70, 'b') + line(1, 'c');
const std::string NEAR_LIMIT = line(1022) + line(1023, 'b') + line(1021, 'c') + line(1023, 'd');

const stretch_case STRETCHES[] = {
    {"Nothing", "", 0},
    {"ShortLines", SHORT_LINES, SHORT_LINES.size()},
    {"LineOf1023Bytes", line(1023), 1024},
    {"LineOf1024Bytes", line(1024), 0},
    {"LineOf1024BytesAfterShortOnes", SHORT_LINES + line(1024, 'x') + line(3), SHORT_LINES.size()},
    {"LinesJustShortOfTheLimit", NEAR_LIMIT, NEAR_LIMIT.size()},
    {"LineOf1024BytesAfterLinesNearTheLimit", NEAR_LIMIT + line(1024, 'x'), NEAR_LIMIT.size()},
    {"LongLineWellPastTheLimit", line(3) + line(5000, 'x') + line(3), 4},
    {"EmptyLinesOnly", "\n\n\n", 3},
    {"EmptyLinesAroundALongOne", "\n\n" + line(1024) + "\n", 2},
    {"NulStartsALine", line(3) + "\0\n"s + line(3), 4},
    {"NulInsideALine", line(3) + "ab\0cd\n"s + line(3), 4},
    {"NulEndsALine", line(3) + "abcd\0\n"s, 4},
    {"NulInTheFirstLine", "x\0\n"s + line(3), 0},
    {"NulAfterAnEmptyLine", "\n\0\n"s, 1},
    {"LongLineBeforeANulLine", line(1024) + "\0\n"s, 0},
    {"NulLineBeforeALongLine", "\0\n"s + line(1024), 0},
    {"NulInsideALongLine", line(2) + std::string(600, 'x') + "\0"s + line(600), 3},
    {"OpenLineShort", line(3) + "abc", 7},
    {"OpenLineOf1023Bytes", line(3) + std::string(1023, 'x'), 1027},
    {"OpenLineOf1024Bytes", line(3) + std::string(1024, 'x'), 4},
    {"OpenLineWithANul", line(3) + "ab\0c"s, 4},
    {"OpenLineThatIsANul", line(3) + "\0"s, 4},
    {"OpenLineAfterALongLine", line(1024) + "\0"s, 0},
};

void PrintTo(const stretch_case& c, std::ostream* os) { *os << c.name; }

class LinesStretch : public testing::TestWithParam<stretch_case> {};

TEST_P(LinesStretch, FindsTheFirstLineAStageCannotCarryWhole) {
    const stretch_case& c = GetParam();
    ASSERT_EQ(plain_first_not_carried(c.text), c.first) << "the table disagrees with the model";
    EXPECT_EQ(first_of(c.text), c.first);
}

INSTANTIATE_TEST_SUITE_P(Table, LinesStretch, testing::ValuesIn(STRETCHES),
                         [](const testing::TestParamInfo<stretch_case>& i) { return std::string(i.param.name); });

// Line lengths on the edges that matter: none, the limit and its
// neighbours, and ordinary lines.
std::size_t edge_length(std::mt19937& g) {
    static const std::size_t edges[] = {0, 1, 2, 1021, 1022, 1023, 1024, 1025, 2047, 2048};
    const std::size_t i = g() % (4 * std::size(edges));
    return i < std::size(edges) ? edges[i] : 1 + g() % 120;
}

TEST(LinesStretch, AgreesWithTheModelLineByLine) {
    std::mt19937 g(24);
    int found = 0;
    for (int run = 0; run < 3000; ++run) {
        std::string text;
        const int count = 1 + static_cast<int>(g() % 30);
        for (int i = 0; i < count; ++i) {
            std::string l(edge_length(g), 'x');
            for (char& c : l)
                if (g() % 4000 == 0) c = '\0';
            text += l + "\n";
        }
        if (g() % 2 == 0) text += std::string(edge_length(g), 'y');  // a line left open
        const std::size_t expected = plain_first_not_carried(text);
        ASSERT_EQ(first_of(text), expected) << "run " << run;
        found += expected < text.size() ? 1 : 0;
    }
    // Both answers came up often.
    EXPECT_GT(found, 300);
    EXPECT_GT(3000 - found, 300);
}

// ---- One line -----------------------------------------------------------------------

struct line_case {
    const char* name;
    std::string line;  // without its newline
    bool too_long;
    bool ends_stream;
    std::string text;
};

const line_case LINES[] = {
    {"Empty", "", false, false, ""},
    {"Plain", "abc", false, false, "abc"},
    {"Of1023Bytes", std::string(1023, 'a'), false, false, std::string(1023, 'a')},
    {"Of1024Bytes", std::string(1024, 'a'), true, false, std::string(1024, 'a')},
    {"NulFirst", "\0abc"s, false, true, ""},
    {"NulAlone", "\0"s, false, true, ""},
    {"NulInside", "ab\0c\0d"s, false, false, "ab"},
    {"NulLast", "abc\0"s, false, false, "abc"},
    {"HighBytes", "\xff\x80\x7f", false, false, "\xff\x80\x7f"},
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class LinesOne : public testing::TestWithParam<line_case> {};

TEST_P(LinesOne, FollowsTheLineRules) {
    const line_case& c = GetParam();
    EXPECT_EQ(lines::too_long(c.line), c.too_long);
    EXPECT_EQ(lines::ends_stream(c.line), c.ends_stream);
    EXPECT_EQ(std::string(lines::text_of(c.line)), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, LinesOne, testing::ValuesIn(LINES),
                         [](const testing::TestParamInfo<line_case>& i) { return std::string(i.param.name); });

// ---- Byte finders and the count -------------------------------------------------------

namespace by_words = lines::by_words;

using find_form = const char* (*)(const char*, const char*, char);
using either_form = const char* (*)(const char*, const char*, char, char);
using count_form = std::size_t (*)(const char*, const char*, char);

// The products' forms, in the build's word width, and the word forms of
// both widths that builds use, whichever this build is; and the count by
// sixteen-byte registers, which the 64-bit build uses.
const find_form FIND_FORMS[] = {lines::find_byte, by_words::find_byte<std::uint32_t>,
                                by_words::find_byte<std::uint64_t>};
const find_form FIND_LAST_FORMS[] = {lines::find_last_byte, by_words::find_last_byte<std::uint32_t>,
                                     by_words::find_last_byte<std::uint64_t>};
const either_form EITHER_FORMS[] = {lines::find_either_byte, by_words::find_either_byte<std::uint32_t>,
                                    by_words::find_either_byte<std::uint64_t>};
const count_form COUNT_FORMS[] = {lines::count_byte, by_words::count_byte<std::uint32_t>,
                                  by_words::count_byte<std::uint64_t>, lines::by_vectors::count_byte};

const char* at_or_null(const char* b, std::size_t at) { return at == std::string_view::npos ? nullptr : b + at; }

// A buffer with the byte sought and its twin in the high bit here and there,
// and a range that starts at every alignment and has every length up to a
// few words, with the byte sought just before and just after it: the finders
// and the count must see the range's bytes and no other.
TEST(LinesBytes, FindAndCountOnlyInsideTheRangeAtEveryAlignment) {
    std::mt19937 g(25);
    for (const char sought : {'\n', '\0', '\x80', '\xff'}) {
        const auto twin = static_cast<char>(sought ^ 0x80);
        for (int run = 0; run < 20; ++run) {
            std::string buffer(96, 'q');
            for (char& c : buffer)
                if (g() % 6 == 0) c = g() % 2 == 0 ? sought : twin;
            for (std::size_t from = 0; from < 16; ++from) {
                for (std::size_t length = 0; length < 48; ++length) {
                    std::string around = buffer;
                    if (from > 0) around[from - 1] = sought;
                    around[from + length] = sought;
                    const char* b = around.data() + from;
                    const char* e = b + length;
                    const std::string_view range(b, length);
                    const char pair[] = {sought, twin};
                    const auto count = static_cast<std::size_t>(std::count(b, e, sought));
                    SCOPED_TRACE("from " + std::to_string(from) + ", length " + std::to_string(length));
                    for (const find_form find : FIND_FORMS)
                        ASSERT_EQ(find(b, e, sought), at_or_null(b, range.find(sought)));
                    for (const find_form find : FIND_LAST_FORMS)
                        ASSERT_EQ(find(b, e, sought), at_or_null(b, range.rfind(sought)));
                    for (const either_form find : EITHER_FORMS)
                        ASSERT_EQ(find(b, e, sought, twin), at_or_null(b, range.find_first_of(pair, 0, 2)));
                    for (const count_form count_of : COUNT_FORMS) ASSERT_EQ(count_of(b, e, sought), count);
                }
            }
        }
    }
}

// Every byte the one counted, or its neighbours in every bit: a lane must
// neither overflow over many words nor count a byte that only looks alike.
TEST(LinesBytes, CountsExactlyOverManyWords) {
    for (const unsigned char sought : {0x00, 0x0a, 0x7f, 0x80, 0xff}) {
        for (const std::size_t size : {std::size_t{255 * 8}, std::size_t{255 * 8 + 1}, std::size_t{255 * 16},
                                       std::size_t{255 * 16 + 1}, std::size_t{10000}}) {
            const std::string all(size, static_cast<char>(sought));
            std::string near(size, ' ');
            for (std::size_t i = 0; i < size; ++i) near[i] = static_cast<char>(sought ^ (1u << (i % 8)));
            near[size / 2] = static_cast<char>(sought);
            for (const count_form count : COUNT_FORMS) {
                EXPECT_EQ(count(all.data(), all.data() + size, static_cast<char>(sought)), size);
                EXPECT_EQ(count(near.data(), near.data() + size, static_cast<char>(sought)), 1u);
            }
        }
    }
}

// ---- The search ---------------------------------------------------------------------

struct search_case {
    const char* name;
    std::string pattern;
    std::string text;
};

const search_case SEARCHES[] = {
    {"AtTheStart", "static", "static int x;"},
    {"AtTheEnd", "inline", "static inline"},
    {"OverlappingPrefix", "aab", "aaab"},
    {"PrefixRepeatedWithoutAMatch", "aab", "aaaaaaa"},
    {"HighBytes", "\xe9t\xe9", "caf\xc3\xa9 \xe9t\xe9"},
    {"HighByteAgainstItsLowTwin", "\xe9", "i"},
    {"WithNulAndNewline", "a\0\nb"s, "xa\0\nb"s},
    {"EmptyPattern", "", "anything"},
    {"EmptyPatternEmptyText", "", ""},
    {"LongerThanTheText", "abcdef", "abc"},
    {"TheLongestLine", std::string(1022, 'z') + "y", "z" + std::string(1022, 'z') + "y"},
};

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class LinesSearch : public testing::TestWithParam<search_case> {};

TEST_P(LinesSearch, FindsWhatEveryOffsetFindsFirst) {
    const search_case& c = GetParam();
    const std::size_t expected = plain_search(c.pattern, c.text);
    const char* b = c.text.data();
    const char* at = lines::find_text(b, b + c.text.size(), c.pattern.data(), c.pattern.size());
    EXPECT_EQ(at, expected == std::string::npos ? nullptr : b + expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LinesSearch, testing::ValuesIn(SEARCHES),
                         [](const testing::TestParamInfo<search_case>& i) { return std::string(i.param.name); });

// Short strings over three letters (one a high byte) meet every kind of
// partial match; the range starts and ends at every offset of a text, so a
// match that runs past its end is no match.
TEST(LinesSearch, AgreesWithEveryOffsetOverManyShortStrings) {
    std::mt19937 g(26);
    const std::string letters = "ab\xf0";
    const auto make = [&](std::size_t max) {
        std::string s(g() % (max + 1), ' ');
        for (char& c : s) c = letters[g() % letters.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string pattern = make(5);
        const std::string text = make(40);
        const std::size_t from = g() % (text.size() + 1);
        const std::size_t to = from + g() % (text.size() - from + 1);
        const std::size_t expected = plain_search(pattern, text.substr(from, to - from));
        const char* at = lines::find_text(text.data() + from, text.data() + to, pattern.data(), pattern.size());
        ASSERT_EQ(at, expected == std::string::npos ? nullptr : text.data() + from + expected)
            << pattern << " in " << text.substr(from, to - from);
    }
}

}  // namespace
