// The compressed line stream in-process: the encoder and decoder that
// compress and decompress are built on, driven through thousands of lines
// without the programs' wiring pause.
#include <compressed_stream/compressed_stream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "craft.h"

namespace {

namespace cs = compressed_stream;
using namespace std::string_literals;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    EXPECT_EQ(from, text.size()) << "output ends inside a line";
    return lines;
}

// Every output line must be a line of the stream: 1 to 1023 bytes, no zero
// byte (so never a marker) and no newline.
void expect_valid(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        EXPECT_GE(line.size(), 1u);
        EXPECT_LE(line.size(), 1023u);
        EXPECT_EQ(line.find('\0'), std::string::npos);
    }
}

// ---- streams ---------------------------------------------------------------------

using generator = std::mt19937;

// Bytes 1..255 but the newline: every byte a line may hold.
std::string random_line(generator& g, std::size_t length) {
    std::uniform_int_distribution<int> byte(1, 254);
    std::string s;
    while (s.size() < length) {
        int b = byte(g);
        if (b >= '\n') ++b;
        s += static_cast<char>(b);
    }
    return s;
}

std::vector<std::string> random_bytes(generator& g) {
    std::uniform_int_distribution<std::size_t> length(1, 1023);
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(random_line(g, length(g)));
    return lines;
}

std::vector<std::string> longest_incompressible(generator& g) {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) lines.push_back(random_line(g, 1023));
    return lines;
}

// Incompressible lines, so deflate stores them as they are, thick with the
// bytes that go out escaped around where their groups are cut.
std::vector<std::string> escapes_at_the_cut(generator& g) {
    const std::string escaped = "\xF1\xFB\xFF";
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) {
        std::string s = random_line(g, 1023);
        for (std::size_t j = 995; j < 1023; ++j)
            if (g() % 2) s[j] = escaped[g() % escaped.size()];
        lines.push_back(s);
    }
    return lines;
}

const char* const WORDS[] = {"the", "of", "and", "stream", "line", "window", "river", "quiet",
                             "evening", "a", "to", "garden", "letter", "morning", "was", "slowly"};

std::string sentence(generator& g, std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) s += (i ? " " : "") + std::string(WORDS[g() % 16]);
    return s + ".";
}

// Text well past the 32 KiB window, so matches reach back as far as they can.
std::vector<std::string> long_text(generator& g) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) lines.push_back(sentence(g, 1 + g() % 14));
    return lines;
}

std::vector<std::string> repetitive(generator& g) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back(i % 7 ? "the same line again and again" : sentence(g, 3));
    lines.push_back(std::string(1023, 'a'));
    return lines;
}

std::vector<std::string> every_byte_alone(generator&) {
    std::vector<std::string> lines;
    for (int b = 1; b < 256; ++b)
        if (b != '\n') lines.push_back(std::string(1, static_cast<char>(b)));
    return lines;
}

std::vector<std::string> single_line(generator&) { return {"x"}; }
std::vector<std::string> no_line(generator&) { return {}; }

// How a case's lines are gathered into groups: each alone (as typed), by
// sevens, or as many as a group holds (as lines in bulk).
enum class grouping { alone, by_sevens, as_many_as_fit };

struct stream_case {
    const char* name;
    std::vector<std::string> (*make)(generator&);
};

// What the decoder made of some output lines: the text of every step::lines,
// the input line (from 1) of each, and whether the stream ended.
struct fed {
    std::vector<std::string> groups;
    std::vector<std::size_t> at;
    bool ended = false;
};

fed feed(cs::decoder& d, const std::string& output) {
    fed r;
    const std::vector<std::string> lines = split_lines(output);
    expect_valid(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const cs::step s = cs::decode_line(d, lines[i].data(), lines[i].size());
        EXPECT_NE(s, cs::step::failed) << "line " << i + 1 << ": fault " << static_cast<int>(cs::problem(d));
        if (s == cs::step::lines) {
            std::size_t length = 0;
            const char* text = cs::decoded_lines(d, length);
            r.groups.emplace_back(text, length);
            r.at.push_back(i + 1);
        }
        r.ended = r.ended || s == cs::step::ended;
    }
    return r;
}

// One stream through a fresh encoder and decoder, group by group.
void round_trip(const stream_case& c, grouping how) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(static_cast<int>(how));
    generator g(20240611);
    const std::vector<std::string> lines = c.make(g);
    cs::encoder* e = cs::start_encoder();
    cs::decoder* d = cs::start_decoder();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(d, nullptr);
    static char out[cs::OUTPUT_CAPACITY];
    std::string all;
    std::vector<std::vector<std::string>> groups(1);
    bool sent = false;
    // The group alone gives its lines back, at its last output line, before
    // the next line is encoded.
    const auto send = [&] {
        sent = true;
        const std::size_t size = cs::send_group(*e, out);
        ASSERT_GT(size, 0u);
        all.append(out, size);
        const fed r = feed(*d, std::string(out, size));
        ASSERT_EQ(r.groups.size(), 1u);
        EXPECT_EQ(r.groups[0], craft::text_of(groups.back()));
        EXPECT_EQ(r.at[0], split_lines(std::string(out, size)).size());
        groups.emplace_back();
    };
    for (const auto& line : lines) {
        if (cs::group_full(*e)) send();
        ASSERT_TRUE(cs::add_line(*e, line.data(), line.size()));
        groups.back().push_back(line);
        if (how == grouping::alone || (how == grouping::by_sevens && groups.back().size() == 7)) send();
    }
    // The end sends what is still held, then the end group.
    const std::size_t size = cs::encode_end(*e, out);
    ASSERT_GT(size, 0u);
    all.append(out, size);
    const fed r = feed(*d, std::string(out, size));
    EXPECT_TRUE(r.ended);
    if (groups.back().empty()) {
        groups.pop_back();
        EXPECT_TRUE(r.groups.empty());
    } else {
        ASSERT_EQ(r.groups.size(), 1u);
        EXPECT_EQ(r.groups[0], craft::text_of(groups.back()));
    }
    EXPECT_EQ(cs::finish(*d), cs::fault::none);
    // The library writes exactly the documented format: sized to the text
    // when the input ended before a group left.
    EXPECT_EQ(all, sent ? craft::grouped_stream(groups) : craft::sized_stream(lines));
    std::size_t most = 0;
    for (const auto& group : groups) most = std::max(most, craft::text_of(group).size());
    EXPECT_LE(most, cs::GROUP_LIMIT);
    cs::release(e);
    cs::release(d);
}

TEST(CompressedStream, EveryLineComesBackExactlyAsSoonAsItsGroupIsRead) {
    const stream_case cases[] = {
        {"random_bytes", random_bytes},
        {"longest_incompressible", longest_incompressible},
        {"escapes_at_the_cut", escapes_at_the_cut},
        {"long_text", long_text},
        {"repetitive", repetitive},
        {"every_byte_alone", every_byte_alone},
        {"single_line", single_line},
        {"no_line", no_line},
    };
    for (const stream_case& c : cases)
        for (grouping how : {grouping::alone, grouping::by_sevens, grouping::as_many_as_fit}) round_trip(c, how);
}

TEST(CompressedStream, AGroupHoldsAtMostItsLimitAndIsCutIntoLinesOfAtMost1023Bytes) {
    // 300 incompressible lines of 1023 bytes: 300 KiB, so several groups of
    // many output lines each.
    generator g(3);
    cs::encoder* e = cs::start_encoder();
    static char out[cs::OUTPUT_CAPACITY];
    std::size_t groups = 0, lines_out = 0;
    for (int i = 0; i < 300; ++i) {
        if (cs::group_full(*e)) {
            const std::size_t size = cs::send_group(*e, out);
            ASSERT_GT(size, 0u);
            const std::vector<std::string> lines = split_lines(std::string(out, size));
            expect_valid(lines);
            lines_out += lines.size();
            ++groups;
        }
        const std::string line = random_line(g, 1023);
        ASSERT_TRUE(cs::add_line(*e, line.data(), line.size()));
    }
    EXPECT_EQ(groups, 300 * 1024 / cs::GROUP_LIMIT);
    EXPECT_GT(lines_out, groups * cs::GROUP_LIMIT / 1023);
    // A line that would take the group past its limit is refused.
    while (!cs::group_full(*e)) ASSERT_TRUE(cs::add_line(*e, "x", 1));
    const std::string longest(1023, 'y');
    EXPECT_FALSE(cs::add_line(*e, longest.data(), longest.size()));
    cs::release(e);
}

TEST(CompressedStream, RepeatedTextShrinksAcrossLines) {
    // A line seen before costs a few bytes, not its length again.
    const std::string line = "a line of some length that comes back again and again and again";
    cs::encoder* e = cs::start_encoder();
    static char out[cs::OUTPUT_CAPACITY];
    ASSERT_TRUE(cs::add_line(*e, line.data(), line.size()));
    const std::size_t first = cs::send_group(*e, out);
    ASSERT_TRUE(cs::add_line(*e, line.data(), line.size()));
    const std::size_t again = cs::send_group(*e, out);
    EXPECT_GT(first, line.size() / 2);
    // The check byte, a block's header and its sequence's, the stand-ins and
    // the newline.
    EXPECT_LE(again, 16u);
    // In one group, a hundred more copies cost less than one line alone.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(cs::add_line(*e, line.data(), line.size()));
    EXPECT_LT(cs::send_group(*e, out), first);
    cs::release(e);
}

// ---- bad input ----------------------------------------------------------------------

// What the decoder makes of `input` (output lines with newlines): the lines
// it hands out, and the fault with the 1-based input line it showed at (the
// line after the last one at the marker).
struct decoded {
    std::vector<std::string> lines;
    cs::fault problem = cs::fault::none;
    std::size_t at_line = 0;
    bool ended = false;
};

decoded decode_all(const std::string& input) {
    decoded r;
    cs::decoder* d = cs::start_decoder();
    const std::vector<std::string> lines = split_lines(input);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const cs::step s = cs::decode_line(*d, lines[i].data(), lines[i].size());
        if (s == cs::step::lines) {
            std::size_t length = 0;
            const char* text = cs::decoded_lines(*d, length);
            for (const std::string& line : split_lines(std::string(text, length))) r.lines.push_back(line);
        } else if (s == cs::step::failed) {
            r.problem = cs::problem(*d);
            r.at_line = i + 1;
            cs::release(d);
            return r;
        } else if (s == cs::step::ended) {
            r.ended = true;
        }
    }
    r.problem = cs::finish(*d);
    if (r.problem != cs::fault::none) r.at_line = lines.size() + 1;
    cs::release(d);
    return r;
}

std::string group(unsigned char check, const std::string& data) {
    return craft::lines_of_group(std::string(1, static_cast<char>(check)) + data);
}

// Bad groups are made with a fresh deflater, so most stand at the start of a
// stream: after other groups they would need the same history.
struct bad_case {
    std::string name;
    std::string input;
    cs::fault problem;             // fault::none: any fault will do
    std::size_t at_line;           // input line where it shows
    std::vector<std::string> out;  // the good lines handed out before
};

const std::vector<std::string> GOOD = {"first line", "second line, like the first line"};

std::string good_start() {
    const std::string s = craft::stream_of(GOOD);
    return s.substr(0, s.rfind('\n', s.size() - 2) + 1);  // without the end group
}

std::string fresh(const std::string& text) { return craft::deflater().flush(text); }

// A group of a fresh zstd frame: it carries the frame's header.
std::string fresh_zstd(const std::string& text) { return craft::zstd_writer().flush(text); }

// A stream of groups of lines made of one group with `check` and `data`.
std::string grouped(const std::string& format_line, unsigned char check, const std::string& data) {
    return format_line + craft::stand_in_lines(std::string(1, static_cast<char>(check)) + data);
}

// The faults of a group's text and of the line coding, in both forms of
// groups of lines; `stream` is a whole stream of the form, of five lines in
// two groups.
void group_form_cases(std::vector<bad_case>& cases, const std::string& form, const std::string& format_line,
                      std::string (*compressed)(const std::string&), const std::string& stream) {
    const auto add = [&](const char* name, std::string input, cs::fault problem, std::size_t at_line,
                         std::vector<std::string> out = {}) {
        cases.push_back({form + name, std::move(input), problem, at_line, std::move(out)});
    };
    const auto one_group = [&](unsigned char check, const std::string& text) {
        return grouped(format_line, check, compressed(text));
    };
    craft::check ab;
    ab.after("ab");
    ab.after("cd");
    add("group_with_an_empty_line", one_group(0, "ab\n\ncd\n"), cs::fault::empty_line, 2);
    add("group_with_a_newline_inside_its_last_line", one_group(0, "ab\ncd"), cs::fault::newline_byte, 2);
    add("group_line_of_1024", one_group(0, "ab\n" + std::string(1024, 'a') + "\n"), cs::fault::line_too_long, 2);
    std::string text;
    while (text.size() <= cs::GROUP_LIMIT) text += std::string(99, 'q') + "\n";
    add("group_past_its_limit", one_group(0, text), cs::fault::group_too_long, 2);
    add("group_of_two_lines_wrong_check", one_group(ab.now() ^ 0x10, "ab\ncd\n"), cs::fault::check_mismatch, 2);
    add("stand_ins_alike", format_line + "aab\n", cs::fault::malformed_escape, 2);
    add("stand_ins_not_the_smallest_free", format_line + "\x05\x07xyz\n", cs::fault::malformed_escape, 2);
    add("stand_ins_alone", format_line + "ab\n", cs::fault::malformed_escape, 2);
    add("format_line_alone", format_line, cs::fault::truncated, 2);
    add("format_line_twice", format_line + format_line, cs::fault::malformed_escape, 2);
    const std::string start = stream.substr(0, stream.rfind('\n', stream.size() - 2) + 1);  // without the end group
    add("no_end_group", start, cs::fault::truncated, split_lines(start).size() + 1,
        {"one", "two", "three", "four", "five"});
    const std::vector<std::string> lines = split_lines(stream);
    add("end_group_twice", stream + lines.back() + "\n", cs::fault::data_after_end, lines.size() + 1,
        {"one", "two", "three", "four", "five"});
}

// What only zstd groups can get wrong: the frame and where a group ends.
void zstd_cases(std::vector<bad_case>& cases) {
    const auto one_group = [](unsigned char check, const std::string& data) {
        return grouped(craft::FORMAT_LINE, check, data);
    };
    craft::check abc;
    abc.after("abc");
    cases.push_back({"zstd_group_without_its_last_newline", one_group(0, fresh_zstd("abc")), cs::fault::corrupt_data,
                     2, {}});
    cases.push_back({"zstd_frame_end_with_text", one_group(abc.now(), craft::zstd_writer().finish("abc\n")),
                     cs::fault::corrupt_data, 2, {}});
    std::string cut = fresh_zstd("a line that loses its tail\n");
    cut.pop_back();
    cases.push_back({"zstd_group_short_of_its_last_byte", one_group(0, cut), cs::fault::corrupt_data, 2, {}});
    cases.push_back({"zstd_group_of_a_frame_header_alone", one_group(0, fresh_zstd("x\n").substr(0, 6)),
                     cs::fault::empty_group, 2, {}});
    // A skippable frame decodes to nothing and ends: not a stream compress writes.
    const std::string skippable("\x50\x2a\x4d\x18\x01\x00\x00\x00\x41", 9);
    cases.push_back({"zstd_skippable_frame", one_group(craft::check().now(), skippable), cs::fault::corrupt_data, 2,
                     {}});
    // A frame whose window is larger than compress's would take more memory.
    craft::check x;
    x.after("x");
    cases.push_back({"zstd_window_too_large",
                     one_group(x.now(), craft::zstd_writer(craft::zstd_writer::WINDOW_LOG + 1).flush("x\n")),
                     cs::fault::corrupt_data, 2, {}});
}

std::vector<bad_case> bad_cases() {
    std::vector<bad_case> cases;
    craft::check none;
    cases.push_back({"foreign_text", "hello world\nthis is not compressed\n", cs::fault::none, 1, {}});
    cases.push_back({"escape_at_line_end", good_start() + "abc\x0e\n", cs::fault::malformed_escape, 3, GOOD});
    cases.push_back({"unknown_escape", "ab\x0ex\n", cs::fault::malformed_escape, 1, {}});
    cases.push_back({"continuation_inside_a_line", "ab\x0e+cd\n", cs::fault::malformed_escape, 1, {}});
    cases.push_back({"check_byte_alone", "A\n", cs::fault::empty_group, 1, {}});
    cases.push_back({"wrong_check_byte", group(craft::check().after("abc") ^ 1, fresh("abc")),
                     cs::fault::check_mismatch, 1, {}});
    cases.push_back({"zero_byte", group(0, fresh("ab\0cd"s)), cs::fault::zero_byte, 1, {}});
    cases.push_back({"newline_inside", group(0, fresh("ab\ncd")), cs::fault::newline_byte, 1, {}});
    cases.push_back({"line_of_1024", group(0, fresh(std::string(1024, 'a'))), cs::fault::line_too_long, 1, {}});
    cases.push_back({"line_of_a_megabyte", group(0, fresh(std::string(1 << 20, 'a'))), cs::fault::line_too_long,
                     1, {}});
    cases.push_back({"final_block_with_text", group(none.after("abc"), craft::deflater().finish("abc")),
                     cs::fault::corrupt_data, 1, {}});
    cases.push_back({"empty_stored_blocks", group(0, std::string("\0\0\0\xff\xff\0\0\0\xff\xff", 10)),
                     cs::fault::empty_group, 1, {}});
    cases.push_back({"data_after_the_end", craft::stream_of(GOOD) + group(0, fresh("x")), cs::fault::data_after_end,
                     4, GOOD});
    cases.push_back({"no_end_group", good_start(), cs::fault::truncated, 3, GOOD});
    {
        // A group cut after its first line: its continuation never comes.
        generator g(7);
        const std::vector<std::string> lines = split_lines(craft::stream_of({"short", random_line(g, 1023)}));
        cases.push_back({"group_cut_after_a_continued_line", lines[0] + "\n" + lines[1] + "\n", cs::fault::truncated,
                         3, {"short"}});
    }
    {
        // The last data byte of a group lost.
        std::string g = craft::deflater().flush("a line that loses its tail");
        g.pop_back();
        cases.push_back({"group_short_of_its_last_byte", group(craft::check().after("a line that loses its tail"), g),
                         cs::fault::none, 1, {}});
    }
    {
        // The second group twice, or left out: the chained check sees it.
        const std::vector<std::string> lines = split_lines(craft::stream_of({"one", "two", "three"}));
        cases.push_back({"group_repeated", lines[0] + "\n" + lines[1] + "\n" + lines[1] + "\n", cs::fault::none, 3,
                         {"one", "two"}});
        cases.push_back({"group_left_out", lines[0] + "\n" + lines[2] + "\n", cs::fault::none, 2, {"one"}});
    }
    // The group forms: the format line is input line 1.
    group_form_cases(cases, "deflate_", craft::DEFLATE_FORMAT_LINE, fresh,
                     craft::deflate_grouped_stream({{"one", "two", "three"}, {"four", "five"}}));
    group_form_cases(cases, "zstd_", craft::FORMAT_LINE, fresh_zstd,
                     craft::grouped_stream({{"one", "two", "three"}, {"four", "five"}}));
    zstd_cases(cases);
    cases.push_back({"escaped_group_in_a_grouped_stream", craft::FORMAT_LINE + good_start(), cs::fault::none, 2, {}});
    cases.push_back({"escaped_group_in_a_deflate_grouped_stream", craft::DEFLATE_FORMAT_LINE + good_start(),
                     cs::fault::none, 2, {}});
    return cases;
}

TEST(CompressedStream, BadInputFailsAtItsLineAfterHandingOutOnlyTheGoodLines) {
    for (const bad_case& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        const decoded r = decode_all(c.input);
        if (c.problem == cs::fault::none) EXPECT_NE(r.problem, cs::fault::none);
        else EXPECT_EQ(r.problem, c.problem);
        EXPECT_EQ(r.at_line, c.at_line);
        EXPECT_EQ(r.lines, c.out);
    }
}

// ---- corruption and truncation, exhaustively ---------------------------------------------

std::vector<std::string> text_lines(bool with_a_stored_line) {
    generator g(99);
    std::vector<std::string> lines;
    for (int i = 0; i < 24; ++i) lines.push_back(sentence(g, 2 + g() % 12));
    if (with_a_stored_line) lines.push_back(random_line(g, 1023));
    return lines;
}

// The three forms decompress reads: `lines` in one-line groups and in deflate
// groups (the older forms), and in zstd groups (what compress writes), the
// groups of one to five lines.
struct form_case {
    const char* name;
    std::string (*stream)(const std::vector<std::string>& lines);
};

std::vector<std::vector<std::string>> in_groups_of_one_to_five(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> groups;
    for (std::size_t i = 0, size = 1; i < lines.size(); i += size, size = size % 5 + 1)
        groups.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(i),
                            lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), i + size)));
    return groups;
}

std::string in_zstd_groups(const std::vector<std::string>& lines) {
    return craft::grouped_stream(in_groups_of_one_to_five(lines));
}

std::string in_deflate_groups(const std::vector<std::string>& lines) {
    return craft::deflate_grouped_stream(in_groups_of_one_to_five(lines));
}

const form_case FORMS[] = {
    {"one_line_groups", craft::stream_of},
    {"deflate_groups", in_deflate_groups},
    {"zstd_groups", in_zstd_groups},
};

TEST(CompressedStream, CutAfterAnyLineGivesOnlyWholeLinesThenReportsTruncation) {
    const std::vector<std::string> lines = text_lines(true);
    for (const form_case& form : FORMS) {
        SCOPED_TRACE(form.name);
        const std::vector<std::string> out = split_lines(form.stream(lines));
        for (std::size_t keep = 0; keep + 1 < out.size(); ++keep) {
            std::string input;
            for (std::size_t i = 0; i < keep; ++i) input += out[i] + "\n";
            const decoded r = decode_all(input);
            EXPECT_EQ(r.problem, cs::fault::truncated) << "kept " << keep;
            ASSERT_LE(r.lines.size(), lines.size());
            for (std::size_t i = 0; i < r.lines.size(); ++i) EXPECT_EQ(r.lines[i], lines[i]);
        }
    }
}

TEST(CompressedStream, AlmostEveryBitFlipIsCaughtBeforeItsLineIsWritten) {
    // Every single-bit change of every output line that leaves a valid line.
    // The check byte is 8 bits, so a change may slip through about once in
    // 256 times when nothing else notices; the rest must be reported, and no
    // wrong line may ever be handed out before the fault or ahead of it. A
    // change that gives back exactly the text is no harm: zstd's frame and
    // table descriptions hold bits that do not change the result (a smaller
    // window that still holds the text, an unused probability).
    const std::vector<std::string> lines = text_lines(false);
    for (const form_case& form : FORMS) {
        const std::vector<std::string> out = split_lines(form.stream(lines));
        std::size_t flips = 0, slipped = 0, harmless = 0;
        for (std::size_t at = 0; at < out.size(); ++at) {
            for (std::size_t byte = 0; byte < out[at].size(); ++byte) {
                for (int bit = 0; bit < 8; ++bit) {
                    std::vector<std::string> changed = out;
                    changed[at][byte] = static_cast<char>(changed[at][byte] ^ (1 << bit));
                    if (changed[at][byte] == '\0' || changed[at][byte] == '\n') continue;
                    std::string input;
                    for (const auto& l : changed) input += l + "\n";
                    const decoded r = decode_all(input);
                    ++flips;
                    bool wrong = false;
                    for (std::size_t i = 0; i < r.lines.size(); ++i)
                        wrong = wrong || i >= lines.size() || r.lines[i] != lines[i];
                    if (wrong || (r.problem == cs::fault::none && r.lines != lines)) ++slipped;
                    if (!wrong && r.problem == cs::fault::none && r.lines == lines) ++harmless;
                }
            }
        }
        EXPECT_GT(flips, 2000u) << form.name;
        EXPECT_LE(slipped * 100, flips) << form.name << ": " << slipped << " of " << flips
                                        << " changes went unnoticed";
        RecordProperty(std::string("unnoticed_") + form.name, std::to_string(slipped) + " of " + std::to_string(flips));
        std::printf("bit flips, %s: %zu of %zu went unnoticed, %zu more changed nothing\n", form.name, slipped, flips,
                    harmless);
    }
}

}  // namespace
