// Finding one byte value four bytes at a time: a word that holds the byte
// is told apart from one that does not with three operations, and only
// there are its bytes looked at one by one. Words are loaded only where they
// lie wholly inside the range, on a four-byte boundary.
#include "scan.h"

#include <cstdint>

namespace stage::scan {
namespace {

using word = std::uint32_t;
constexpr word ONES = 0x01010101u;
constexpr word HIGHS = 0x80808080u;

// Nonzero when some byte of `w` equals the byte that `pattern` repeats.
constexpr word holds(word w, word pattern) {
    const word x = w ^ pattern;
    return (x - ONES) & ~x & HIGHS;
}

word load(const char* p) {
    word w;
    // A four-byte copy is one load; the compiler's builtin keeps it so and
    // keeps the access legal for any byte area.
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

bool aligned(const char* p) { return reinterpret_cast<std::uintptr_t>(p) % sizeof(word) == 0; }

}  // namespace

const char* find_byte(const char* from, const char* to, char c) {
    const word pattern = ONES * static_cast<unsigned char>(c);
    const char* p = from;
    for (; p < to && !aligned(p); ++p)
        if (*p == c) return p;
    for (; to - p >= static_cast<std::ptrdiff_t>(sizeof(word)); p += sizeof(word))
        if (holds(load(p), pattern) != 0) break;
    for (; p < to; ++p)
        if (*p == c) return p;
    return nullptr;
}

const char* find_last_byte(const char* from, const char* to, char c) {
    const word pattern = ONES * static_cast<unsigned char>(c);
    const char* p = to;
    for (; p > from && !aligned(p); --p)
        if (p[-1] == c) return p - 1;
    for (; p - from >= static_cast<std::ptrdiff_t>(sizeof(word)); p -= sizeof(word))
        if (holds(load(p - sizeof(word)), pattern) != 0) break;
    for (; p > from; --p)
        if (p[-1] == c) return p - 1;
    return nullptr;
}

}  // namespace stage::scan
