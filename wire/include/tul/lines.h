// The line stream's rules over bytes in memory, and the scans that check
// them: where a line ends or is cut, where the one around a place began, how
// many lines a stretch holds, where a pattern occurs, and the first line that
// a stage cannot carry whole. The stage library, the compressed stream and
// pipeline-host all check the rules here. Header only, like the wire contract
// beside it, so that pipeline-host, which links none of the system's
// libraries, includes it too; it holds for 32-bit and 64-bit builds alike.
//
// The rules, with the sizes of tul/wire.h:
// - a line is its bytes before its newline;
// - a stage reads a line of at most LINE_LIMIT bytes, and a longer one fails
//   its read;
// - an empty line carries nothing and is skipped;
// - a line whose first byte is NUL ends the stream;
// - any other line is cut at its first NUL: only the bytes before it go on.
//
// What is written here and what is the C library's was decided by
// measurement (bench/run, "Byte scans"). In the 32-bit programs the finders
// and the count are our own, a word at a time. Where those programs run
// emulated, the stages' scans (the end or the start of a short line, a NUL
// over a piece) went 1.3 to 1.8 times as fast with them as with memchr and
// memrchr; where the kernel runs them, memchr and memrchr went 1.8 to 6
// times as fast. The words stay, for the emulated runs, where every
// instruction costs most and the scans weigh most. A 64-bit build,
// pipeline-host, which looks at every byte of the input, finds with memchr
// and memrchr (2.6 to 6.7 times as fast as ours there) and counts its lines
// by sixteen-byte registers (twice as fast as by words; std::count went at a
// third of the words' speed). The search is the C library's memmem: over
// pipe-sized stretches it went 1.5 to 1.9 times as fast as a search that
// skips where the pattern is rare, and about as fast where it stands on
// nearly every line or is looked for in one line alone; a second search was
// not worth its code.
#pragma once

#include <tul/wire.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tul::lines {

using wire::LINE_LIMIT;
using wire::LINE_SIZE;
using wire::NEWLINE;

constexpr char NUL = '\0';

// ---- Byte finders and the count --------------------------------------------------
// Each takes a range [from, to) of one area, from <= to, and reads nothing
// outside it; an empty range finds nothing.
//
// A word of bytes is told apart from one that holds a byte equal to `c`
// with three operations on the word xored with `c` in every byte, where such
// a byte is zero; only in a word that holds one are its bytes looked at one
// by one. For the count a zero byte is told by its own bits alone (no borrow
// runs between bytes), and each adds one in its own lane of a second word,
// which holds up to 255 before its lanes are summed. The forms take the word
// as a parameter so that the tests hold every width to the same answers; the
// products use the build's own, std::size_t.

namespace by_words {

template <typename Word>
constexpr Word ONES = static_cast<Word>(~Word{0}) / 0xFF;  // 0x01 in every byte

template <typename Word>
constexpr Word repeated(char c) noexcept {
    return ONES<Word> * static_cast<unsigned char>(c);
}

template <typename Word>
Word load(const char* p) noexcept {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Nonzero exactly when some byte of `w` is zero.
template <typename Word>
constexpr Word has_zero_byte(Word w) noexcept {
    return (w - ONES<Word>) & ~w & (ONES<Word> * 0x80);
}

template <typename Word>
bool aligned(const char* p) noexcept {
    return reinterpret_cast<std::uintptr_t>(p) % sizeof(Word) == 0;
}

// Whole words are read only where they lie inside the range, on a boundary
// of their width.
template <typename Word>
const char* find_byte(const char* from, const char* to, char c) noexcept {
    const Word pattern = repeated<Word>(c);
    const char* p = from;
    for (; p < to && !aligned<Word>(p); ++p)
        if (*p == c) return p;
    for (; static_cast<std::size_t>(to - p) >= sizeof(Word); p += sizeof(Word))
        if (has_zero_byte(load<Word>(p) ^ pattern) != 0) break;
    for (; p < to; ++p)
        if (*p == c) return p;
    return nullptr;
}

template <typename Word>
const char* find_either_byte(const char* from, const char* to, char a, char b) noexcept {
    const Word pattern_a = repeated<Word>(a);
    const Word pattern_b = repeated<Word>(b);
    const char* p = from;
    for (; p < to && !aligned<Word>(p); ++p)
        if (*p == a || *p == b) return p;
    for (; static_cast<std::size_t>(to - p) >= sizeof(Word); p += sizeof(Word)) {
        const Word w = load<Word>(p);
        if ((has_zero_byte(w ^ pattern_a) | has_zero_byte(w ^ pattern_b)) != 0) break;
    }
    for (; p < to; ++p)
        if (*p == a || *p == b) return p;
    return nullptr;
}

template <typename Word>
const char* find_last_byte(const char* from, const char* to, char c) noexcept {
    const Word pattern = repeated<Word>(c);
    const char* p = to;
    for (; p > from && !aligned<Word>(p); --p)
        if (p[-1] == c) return p - 1;
    for (; static_cast<std::size_t>(p - from) >= sizeof(Word); p -= sizeof(Word))
        if (has_zero_byte(load<Word>(p - sizeof(Word)) ^ pattern) != 0) break;
    for (; p > from; --p)
        if (p[-1] == c) return p - 1;
    return nullptr;
}

template <typename Word>
std::size_t count_byte(const char* from, const char* to, char c) noexcept {
    constexpr Word LOW7 = ONES<Word> * 0x7F;
    constexpr std::size_t LANE_ROUNDS = 255;  // a lane holds at most 255
    const Word pattern = repeated<Word>(c);
    std::size_t count = 0;
    while (static_cast<std::size_t>(to - from) >= sizeof(Word)) {
        Word lanes = 0;
        for (std::size_t round = 0; round < LANE_ROUNDS && static_cast<std::size_t>(to - from) >= sizeof(Word);
             ++round, from += sizeof(Word)) {
            const Word x = load<Word>(from) ^ pattern;
            lanes += (static_cast<Word>(~(((x & LOW7) + LOW7) | x)) >> 7) & ONES<Word>;
        }
        for (std::size_t lane = 0; lane < sizeof(Word); ++lane)
            count += static_cast<std::size_t>((lanes >> (8 * lane)) & 0xFF);
    }
    for (; from < to; ++from) count += *from == c ? 1 : 0;
    return count;
}

}  // namespace by_words

// The count, a register of sixteen bytes at a time: a compare gives all ones
// in each lane whose byte is `c`, and taking that from the lane adds one; a
// lane holds up to 255 before the lanes are summed. Without sixteen-byte
// registers (the 32-bit programs' i686) the compiler does the same a byte at
// a time, which the tests hold to the word forms; those builds count by
// words.
namespace by_vectors {

using bytes16 = unsigned char __attribute__((vector_size(16)));

inline std::size_t count_byte(const char* from, const char* to, char c) noexcept {
    constexpr std::size_t WIDTH = sizeof(bytes16);
    constexpr int LANE_ROUNDS = 255;
    const auto sought = static_cast<unsigned char>(c);
    std::size_t count = 0;
    while (static_cast<std::size_t>(to - from) >= WIDTH) {
        bytes16 lanes{};
        for (int round = 0; round < LANE_ROUNDS && static_cast<std::size_t>(to - from) >= WIDTH;
             ++round, from += WIDTH) {
            bytes16 bytes;
            std::memcpy(&bytes, from, WIDTH);
            lanes -= reinterpret_cast<bytes16>(bytes == sought);
        }
        for (std::size_t lane = 0; lane < WIDTH; ++lane) count += lanes[lane];
    }
    for (; from < to; ++from) count += *from == c ? 1 : 0;
    return count;
}

}  // namespace by_vectors

// Whether this build finds single bytes with the C library's memchr and
// memrchr, and counts them by sixteen-byte registers, which every x86-64
// has (see above).
constexpr bool FINDS_WITH_C_LIBRARY = sizeof(void*) == 8;
constexpr bool COUNTS_BY_VECTORS = sizeof(void*) == 8;

// The first byte equal to `c` in [from, to), or nullptr.
inline const char* find_byte(const char* from, const char* to, char c) noexcept {
    if constexpr (FINDS_WITH_C_LIBRARY)
        return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
    return by_words::find_byte<std::size_t>(from, to, c);
}

// The first byte equal to `a` or to `b` in [from, to), or nullptr.
inline const char* find_either_byte(const char* from, const char* to, char a, char b) noexcept {
    return by_words::find_either_byte<std::size_t>(from, to, a, b);
}

// The last byte equal to `c` in [from, to), or nullptr.
inline const char* find_last_byte(const char* from, const char* to, char c) noexcept {
    if constexpr (FINDS_WITH_C_LIBRARY)
        return static_cast<const char*>(::memrchr(from, c, static_cast<std::size_t>(to - from)));
    return by_words::find_last_byte<std::size_t>(from, to, c);
}

// How many bytes of [from, to) equal `c`.
inline std::size_t count_byte(const char* from, const char* to, char c) noexcept {
    if constexpr (COUNTS_BY_VECTORS) return by_vectors::count_byte(from, to, c);
    return by_words::count_byte<std::size_t>(from, to, c);
}

// ---- The search ---------------------------------------------------------------------

// The leftmost place in [from, to) where the `length` bytes at `pattern`
// stand, compared byte for byte, or nullptr: what trying every offset in turn
// finds first. An empty pattern stands at `from`. (memmem is the GNU C
// library's; the compilers here declare it for C++.)
inline const char* find_text(const char* from, const char* to, const char* pattern, std::size_t length) noexcept {
    if (length == 0) return from;
    if (static_cast<std::size_t>(to - from) < length) return nullptr;
    return static_cast<const char*>(::memmem(from, static_cast<std::size_t>(to - from), pattern, length));
}

// ---- One line ---------------------------------------------------------------------------
// `line` is a line's bytes before its newline.

// Whether a stage's read of `line` fails: it is longer than LINE_LIMIT.
constexpr bool too_long(std::string_view line) noexcept { return line.size() > LINE_LIMIT; }

// Whether `line` ends the stream: its first byte is NUL.
constexpr bool ends_stream(std::string_view line) noexcept { return !line.empty() && line.front() == NUL; }

// What of `line` goes on: its bytes before its first NUL.
inline std::string_view text_of(std::string_view line) noexcept {
    const char* nul = find_byte(line.data(), line.data() + line.size(), NUL);
    return nul == nullptr ? line : line.substr(0, static_cast<std::size_t>(nul - line.data()));
}

// ---- A stretch of lines ------------------------------------------------------------------

// The start of the first line in [from, to) that a stage cannot carry whole:
// one longer than LINE_LIMIT, or one that holds a NUL (it ends the stream or
// is cut); `to` when there is none. `from` begins a line. A line that `to`
// leaves open counts once it holds a NUL or more than LINE_LIMIT bytes before
// `to`, and is not judged otherwise.
//
// Over-long lines are found without a look at every newline: a line that
// starts at s is short enough exactly when a newline lies among the
// LINE_SIZE bytes from s, and every line that starts before the last such
// newline ends by it, so the search goes on from there.
inline const char* first_line_not_carried(const char* from, const char* to) noexcept {
    const char* limit = to;  // the start of the line of the first NUL
    if (const char* nul = find_byte(from, to, NUL); nul != nullptr) {
        const char* before = find_last_byte(from, nul, NEWLINE);
        limit = before != nullptr ? before + 1 : from;
    }
    for (const char* s = from; s < limit;) {
        const auto window = static_cast<std::size_t>(limit - s) < LINE_SIZE ? static_cast<std::size_t>(limit - s)
                                                                             : LINE_SIZE;
        const char* newline = find_last_byte(s, s + window, NEWLINE);
        // No newline short of LINE_SIZE bytes can only be the line that `to`
        // leaves open: limit is `to` there, as a NUL's line follows a newline.
        if (newline == nullptr) return window == LINE_SIZE ? s : limit;
        s = newline + 1;
    }
    return limit;
}

}  // namespace tul::lines
