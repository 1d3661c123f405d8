// The decoder's per-byte loops: the sixteen-byte forms must find exactly what
// the plain forms find, fault for fault, on text that puts lines, empty
// lines and zero bytes on every edge of a sixteen-byte stretch.
#include "byte_loops.h"
#include "cpu.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

namespace cs = compressed_stream;
namespace forms = cs::byte_loops::forms;
using namespace std::string_literals;

using cs::byte_loops::check_form;

struct checked {
    cs::fault problem;
    tul::size_t line_start;  // where the open line starts, after the last call
};

// Checks `text` in pieces, from `first` on, as the decoder does: each call
// takes the next cut, and the open line's start carries over.
checked check_in_pieces(check_form form, const std::string& text, tul::size_t first, tul::size_t line_start,
                        const std::vector<tul::size_t>& cuts) {
    tul::size_t from = first;
    for (tul::size_t i = 0; i <= cuts.size(); ++i) {
        const tul::size_t to = i < cuts.size() ? cuts[i] : text.size();
        const cs::fault problem = form(text.data(), line_start, text.data() + from, text.data() + to);
        if (problem != cs::fault::none) return {problem, line_start};
        from = to;
    }
    return {cs::fault::none, line_start};
}

checked check_whole(check_form form, const std::string& text, tul::size_t first = 0, tul::size_t line_start = 0) {
    return check_in_pieces(form, text, first, line_start, {});
}

std::vector<check_form> check_forms() {
    std::vector<check_form> forms_here{forms::check_lines_by_stops};
    if (cs::cpu::has_sse2()) forms_here.push_back(forms::check_lines_by_vectors);
    return forms_here;
}

std::string line(tul::size_t length) { return std::string(length, 'a') + "\n"; }

struct line_case {
    const char* name;
    std::string text;
    tul::size_t first;       // where checking starts
    tul::size_t line_start;  // the open line's start there
    cs::fault problem;
};

TEST(ByteLoops, EveryFormFindsTheFaultEachTextHolds) {
    const std::vector<line_case> cases = {
        {"lines_up_to_the_limit", line(1023) + line(1) + line(1023) + "tail", 0, 0, cs::fault::none},
        {"a_line_one_over_the_limit", line(1) + line(1024), 0, 0, cs::fault::line_too_long},
        {"an_open_line_one_over_the_limit", line(7) + std::string(1024, 'b'), 0, 0, cs::fault::line_too_long},
        {"an_open_line_at_the_limit", line(7) + std::string(1023, 'b'), 0, 0, cs::fault::none},
        {"an_empty_first_line", "\n" + line(40), 0, 0, cs::fault::empty_line},
        {"an_empty_line_across_an_edge", line(14) + "\n" + line(40), 0, 0, cs::fault::empty_line},
        {"an_empty_line_inside_a_stretch", line(3) + "\n" + line(40), 0, 0, cs::fault::empty_line},
        {"a_zero_byte_in_the_last_stretch", line(40) + "ab\0c\n"s, 0, 0, cs::fault::zero_byte},
        {"a_zero_byte_that_ends_a_long_line", std::string(1023, 'a') + "\0"s + line(30), 0, 0, cs::fault::zero_byte},
        {"a_long_line_before_a_zero_byte", std::string(1024, 'a') + "\0"s + line(30), 0, 0,
         cs::fault::line_too_long},
        {"a_line_carried_in_to_the_limit", std::string(1000, 'a') + std::string(23, 'b') + "\n" + line(50), 1000, 0,
         cs::fault::none},
        {"a_line_carried_in_over_the_limit", std::string(1000, 'a') + std::string(24, 'b') + "\n" + line(50), 1000,
         0, cs::fault::line_too_long},
        {"a_newline_right_after_a_line_carried_in", line(20) + "\n" + line(50), 21, 21, cs::fault::empty_line},
    };
    for (const check_form form : check_forms()) {
        for (const line_case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(check_whole(form, c.text, c.first, c.line_start).problem, c.problem);
        }
    }
}

// Line lengths that sit on the edges: the empty line, a stretch and its
// neighbours, the limit and its neighbours, and ordinary short lines.
tul::size_t edge_length(std::mt19937& g) {
    static const tul::size_t edges[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 1007, 1008, 1009, 1022, 1023, 1024, 1025};
    std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(edges)) - 1);
    const int i = pick(g);
    if (i < static_cast<int>(std::size(edges))) return edges[i];
    return std::uniform_int_distribution<tul::size_t>(1, 80)(g);
}

// A group's text with a fault now and then, and the cuts between the
// decoder's calls.
std::string edge_text(std::mt19937& g) {
    std::string text;
    std::bernoulli_distribution zero_byte(0.002);
    const int lines = std::uniform_int_distribution<int>(1, 60)(g);
    for (int i = 0; i < lines; ++i) {
        std::string l = std::string(edge_length(g), 'x');
        for (char& c : l)
            if (zero_byte(g)) c = '\0';
        text += l + "\n";
    }
    // Sometimes the last line stays open.
    if (std::bernoulli_distribution(0.5)(g)) text += std::string(edge_length(g), 'y');
    return text;
}

std::vector<tul::size_t> cuts_in(std::mt19937& g, tul::size_t size) {
    std::vector<tul::size_t> cuts;
    std::uniform_int_distribution<tul::size_t> step(0, 200);
    for (tul::size_t at = step(g); at < size; at += step(g)) cuts.push_back(at);
    return cuts;
}

TEST(ByteLoops, TheSixteenByteCheckAgreesWithThePlainCheckOnEveryEdge) {
    if (!cs::cpu::has_sse2()) GTEST_SKIP() << "this processor has no SSE2";
    std::mt19937 g(20);
    int seen[5] = {};  // none, zero byte, empty line, too long, other
    for (int run = 0; run < 3000; ++run) {
        const std::string text = edge_text(g);
        const std::vector<tul::size_t> cuts = cuts_in(g, text.size());
        const checked plain = check_in_pieces(forms::check_lines_by_stops, text, 0, 0, cuts);
        const checked vectors = check_in_pieces(forms::check_lines_by_vectors, text, 0, 0, cuts);
        ASSERT_EQ(vectors.problem, plain.problem) << "run " << run;
        if (plain.problem == cs::fault::none) {
            ASSERT_EQ(vectors.line_start, plain.line_start) << "run " << run;
        }
        switch (plain.problem) {
            case cs::fault::none: ++seen[0]; break;
            case cs::fault::zero_byte: ++seen[1]; break;
            case cs::fault::empty_line: ++seen[2]; break;
            case cs::fault::line_too_long: ++seen[3]; break;
            default: ++seen[4]; break;
        }
    }
    // The text put every outcome to both forms many times.
    for (int kind = 0; kind < 4; ++kind) EXPECT_GT(seen[kind], 20) << "outcome " << kind;
    EXPECT_EQ(seen[4], 0);
}

using restore_form = void (*)(const unsigned char*, int, unsigned char, unsigned char, unsigned char*);

TEST(ByteLoops, EveryFormPutsBackOnlyTheTwoStandIns) {
    std::vector<restore_form> restore_forms{forms::restore_by_bytes};
    if (cs::cpu::has_sse2()) restore_forms.push_back(forms::restore_by_vectors);
    std::mt19937 g(21);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const int size : {0, 1, 15, 16, 17, 33, 1021}) {
        for (int run = 0; run < 50; ++run) {
            const auto zero = static_cast<unsigned char>(byte(g));
            const auto newline = static_cast<unsigned char>(zero ^ (1 + byte(g) % 255));
            std::vector<unsigned char> sent(static_cast<std::size_t>(size));
            for (unsigned char& b : sent) {
                const int kind = byte(g) % 4;
                b = kind == 0 ? zero : kind == 1 ? newline : static_cast<unsigned char>(byte(g));
            }
            std::vector<unsigned char> expected = sent;
            for (unsigned char& b : expected) b = b == zero ? 0x00 : b == newline ? 0x0A : b;
            for (const restore_form form : restore_forms) {
                std::vector<unsigned char> data(sent.size() + 1, 0xEE);
                form(sent.data(), size, zero, newline, data.data());
                EXPECT_EQ(data.back(), 0xEE) << "written past the end";
                data.pop_back();
                EXPECT_EQ(data, expected) << "size " << size;
            }
        }
    }
}

}  // namespace
