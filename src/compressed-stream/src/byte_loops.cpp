#include "byte_loops.h"

#include "cpu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <immintrin.h>
#include <x86intrin.h>
#include <tul/lines.h>

namespace compressed_stream::byte_loops {
namespace {

using tul::lines::find_either_byte;
using tul::lines::find_last_byte;

// One stop in the group's text at `stop` (`text` is where the text begins):
// a zero byte, or a newline that must end a line of 1 to LINE_LIMIT bytes.
// Past a newline, `line_start` moves to the next line.
fault take_stop(const char* text, tul::size_t& line_start, const char* stop) {
    const auto at = static_cast<tul::size_t>(stop - text);
    // The line's 1024th byte comes before the stop.
    if (at - line_start > LINE_LIMIT) return fault::line_too_long;
    if (*stop == '\0') return fault::zero_byte;
    if (at == line_start) return fault::empty_line;
    line_start = at + 1;
    return fault::none;
}

// The text checked so far ends at `to`, inside a line that goes on later;
// it may already be too long.
fault take_end(const char* text, tul::size_t line_start, const char* to) {
    const auto at = static_cast<tul::size_t>(to - text);
    return at - line_start > LINE_LIMIT ? fault::line_too_long : fault::none;
}

// The start of the line that is open at `to`: past the last newline after
// `from`, or `line_start` when there is none.
tul::size_t open_line_start(const char* text, tul::size_t line_start, const char* from, const char* to) {
    const char* newline = find_last_byte(from, to, '\n');
    return newline != nullptr ? static_cast<tul::size_t>(newline + 1 - text) : line_start;
}

// Every byte value standing for itself: where a line's map from the bytes
// it sends to the group's bytes starts.
constexpr std::array<unsigned char, 256> identity() {
    std::array<unsigned char, 256> values{};
    for (tul::size_t v = 0; v < values.size(); ++v) values[v] = static_cast<unsigned char>(v);
    return values;
}
constexpr std::array<unsigned char, 256> IDENTITY = identity();

}  // namespace

namespace forms {

// check_lines on any processor, from stop to stop.
fault check_lines_by_stops(const char* text, tul::size_t& line_start, const char* from, const char* to) {
    for (;;) {
        const char* stop = find_either_byte(from, to, '\0', '\n');
        if (stop == nullptr) return take_end(text, line_start, to);
        if (const fault found = take_stop(text, line_start, stop); found != fault::none) return found;
        from = stop + 1;
    }
}

// check_lines sixteen bytes at a time, without a branch per line: a first
// pass only asks whether anything may be wrong, and then the plain form goes
// over the same bytes again to find the first fault.
// - A zero byte anywhere shows in the or of all compares.
// - An empty line shows as a newline right after another (or at the start
//   of a line): two adjacent bits, across the sixteen bytes' edges too.
// - A line of over LINE_LIMIT bytes spans at least TOO_MANY_WITHOUT stretches
//   of sixteen without a newline, counting the open line's bytes before
//   `from` as whole stretches (rounded down); lines a little shorter than the
//   limit may be suspected too, and then pass the exact check.
[[gnu::target("sse2")]] fault check_lines_by_vectors(const char* text, tul::size_t& line_start, const char* from,
                                                     const char* to) {
    constexpr tul::size_t WIDTH = 16;
    // A line of LINE_LIMIT + 1 bytes or more, less at most WIDTH - 1 bytes
    // at each end in the stretches that hold its newlines, rounded up.
    constexpr tul::size_t TOO_MANY_WITHOUT = (LINE_LIMIT + 1 - 2 * (WIDTH - 1) + WIDTH - 1) / WIDTH;
    const __m128i zeros = _mm_setzero_si128();
    const __m128i newlines = _mm_set1_epi8('\n');
    __m128i zero_seen = zeros;
    const auto offset = static_cast<tul::size_t>(from - text);
    tul::size_t without = (offset - line_start) / WIDTH;
    unsigned int newline_before = offset == line_start ? 1 : 0;  // a line ended just before
    unsigned int suspect = static_cast<unsigned int>(without >= TOO_MANY_WITHOUT);
    const char* at = from;
    for (; static_cast<tul::size_t>(to - at) >= WIDTH; at += WIDTH) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        zero_seen = _mm_or_si128(zero_seen, _mm_cmpeq_epi8(bytes, zeros));
        const auto found = static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines)));
        suspect |= found & (found << 1 | newline_before);
        newline_before = found >> (WIDTH - 1);
        // Zero at a newline, one more without; as a mask, since a branch
        // here would be mispredicted about once a line.
        without = (without + 1) & (static_cast<tul::size_t>(found != 0) - 1);
        suspect |= static_cast<unsigned int>(without >= TOO_MANY_WITHOUT);
    }
    if (suspect != 0 || _mm_movemask_epi8(zero_seen) != 0) return check_lines_by_stops(text, line_start, from, to);
    line_start = open_line_start(text, line_start, from, at);
    return check_lines_by_stops(text, line_start, at, to);
}

// restore_stand_ins on any processor: a table lookup per byte, with no branch
// on the byte's value.
void restore_by_bytes(const unsigned char* sent, int size, unsigned char zero, unsigned char newline,
                      unsigned char* data) {
    std::array<unsigned char, 256> to_data = IDENTITY;
    to_data[zero] = 0x00;
    to_data[newline] = '\n';
    for (int i = 0; i < size; ++i) data[i] = to_data[sent[i]];
}

// restore_stand_ins sixteen bytes at a time: two compares find the stand-ins,
// and a mask puts 00 and 0A in their places.
[[gnu::target("sse2")]] void restore_by_vectors(const unsigned char* sent, int size, unsigned char zero,
                                                unsigned char newline, unsigned char* data) {
    constexpr int WIDTH = 16;
    const __m128i zeros = _mm_set1_epi8(static_cast<char>(zero));
    const __m128i newlines = _mm_set1_epi8(static_cast<char>(newline));
    const __m128i real_newlines = _mm_set1_epi8('\n');
    int i = 0;
    for (; size - i >= WIDTH; i += WIDTH) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sent + i));
        const __m128i at_zero = _mm_cmpeq_epi8(bytes, zeros);
        const __m128i at_newline = _mm_cmpeq_epi8(bytes, newlines);
        const __m128i kept = _mm_andnot_si128(_mm_or_si128(at_zero, at_newline), bytes);
        const __m128i restored = _mm_or_si128(kept, _mm_and_si128(at_newline, real_newlines));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), restored);
    }
    restore_by_bytes(sent + i, size - i, zero, newline, data + i);
}

}  // namespace forms

namespace {

// Lines of 63 bytes, as text runs: long enough that a form's loop, not its
// start, takes the time.
constexpr tul::size_t SAMPLE_SIZE = 4096;
constexpr tul::size_t SAMPLE_LINE = 64;

// Clock ticks of `check` over `sample`. The form is called through a
// volatile pointer: a call that the compiler cannot see into is one that it
// can neither drop nor move past the clock. (Called directly, both forms
// were inlined, found to have no effect, and dropped: the trial then timed
// two empty stretches and chose at random.)
std::uint64_t ticks_of(check_form check, const char* sample) {
    check_form volatile opaque = check;
    tul::size_t line_start = 0;
    const std::uint64_t before = __rdtsc();
    opaque(sample, line_start, sample, sample + SAMPLE_SIZE);
    return __rdtsc() - before;
}

}  // namespace

// The first runs of each form also pay for its first start (an emulator
// translates code as it first meets it): the fastest of three counts.
bool checks_faster(check_form first, check_form second) {
    char sample[SAMPLE_SIZE];
    for (tul::size_t i = 0; i < SAMPLE_SIZE; ++i) sample[i] = i % SAMPLE_LINE == SAMPLE_LINE - 1 ? '\n' : 'a';
    std::uint64_t by_first = UINT64_MAX, by_second = UINT64_MAX;
    for (int round = 0; round < 3; ++round) {
        by_first = std::min(by_first, ticks_of(first, sample));
        by_second = std::min(by_second, ticks_of(second, sample));
    }
    return by_first < by_second;
}

namespace {

// A plain value, tried on first use: the programs run no constructors of
// their own before main, and have one thread.
enum class trial : std::uint8_t { untried, won, lost };
trial vectors = trial::untried;

}  // namespace

bool vectors_pay() {
    if (vectors == trial::untried)
        vectors = cpu::has_sse2() && checks_faster(forms::check_lines_by_vectors, forms::check_lines_by_stops)
                      ? trial::won
                      : trial::lost;
    return vectors == trial::won;
}

fault check_lines(const char* text, tul::size_t& line_start, const char* from, const char* to) {
    if (vectors_pay()) return forms::check_lines_by_vectors(text, line_start, from, to);
    return forms::check_lines_by_stops(text, line_start, from, to);
}

void restore_stand_ins(const unsigned char* sent, int size, unsigned char zero, unsigned char newline,
                       unsigned char* data) {
    if (vectors_pay()) forms::restore_by_vectors(sent, size, zero, newline, data);
    else forms::restore_by_bytes(sent, size, zero, newline, data);
}

}  // namespace compressed_stream::byte_loops
