// CRC-32 by folding: the message, read as a polynomial over GF(2), is
// reduced modulo the generator 128 bits at a time with carry-less
// multiplications, four lanes at once, then from 128 bits to 32 by a Barrett
// reduction. The constants are powers of x modulo the generator, worked out
// below when the program is compiled.
//
// Bit order: the CRC reads each byte from its lowest bit, so the first bit
// of the message is its highest power. A 128-bit lane loaded from memory
// therefore holds the coefficient of x^(127-k) in its bit k ("reflected"),
// and a 64-bit half holds x^(63-k) in its bit k. The product of two 64-bit
// halves has x^(126-k) in bit k: read as a reflected 128-bit lane it is the
// true product times x, which the constants make up for by one power less.
#include "checksum.h"

#include "byte_loops.h"
#include "cpu.h"

#include <cstddef>
#include <immintrin.h>
#include <zlib.h>

namespace compressed_stream::checksum {
namespace {

// The generator in natural order (bit d is the coefficient of x^d), x^32
// included.
constexpr std::uint64_t GENERATOR = 0x1'04C1'1DB7;
constexpr std::uint64_t X32 = std::uint64_t{1} << 32;

// x^n modulo the generator, natural order.
constexpr std::uint64_t power_mod(unsigned n) {
    std::uint64_t r = 1;
    for (; n != 0; --n) {
        r <<= 1;
        if ((r & X32) != 0) r ^= GENERATOR;
    }
    return r;
}

// The quotient of x^64 by the generator (degree 32), natural order: long
// division, one bit of the dividend brought down at a time.
constexpr std::uint64_t barrett_quotient() {
    std::uint64_t remainder = 0;
    std::uint64_t quotient = 0;
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1 : 0);
        if ((remainder & X32) != 0) {
            remainder ^= GENERATOR;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    return quotient;
}

constexpr std::uint64_t reflect64(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int bit = 0; bit < 64; ++bit) r |= ((v >> bit) & 1) << (63 - bit);
    return r;
}

// The 64-bit half that, multiplied with a lane's half, moves it up by x^n
// (modulo the generator): x^(n-1) to make up for the product's extra x.
constexpr std::uint64_t shift_by(unsigned n) { return reflect64(power_mod(n - 1)); }

// The Barrett constants, 33 bits each: a polynomial of degree 32 reflected
// and placed so that the products' wanted 32 bits land in a half's bits 0-31
// (the quotient) or 32-63 (the remainder).
constexpr std::uint64_t QUOTIENT_33 = reflect64(barrett_quotient()) >> 31;
constexpr std::uint64_t GENERATOR_33 = reflect64(GENERATOR) >> 31;
static_assert(GENERATOR_33 == ((std::uint64_t{0xEDB8'8320} << 1) | 1), "the generator is zlib's");

// A lane moves over 512 bits of message (four lanes) in the main loop, over
// 128 bits when the lanes are merged into one.
constexpr unsigned FOUR_LANES = 512;
constexpr unsigned ONE_LANE = 128;
constexpr tul::size_t LANE_BYTES = 16;

// Each function below is built for a processor with PCLMULQDQ (and SSE2,
// which it implies), while the rest of the program is not: crc32 calls them
// only after asking the processor.
[[gnu::target("sse2,pclmul")]] inline __m128i load(const unsigned char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The two halves of the constant that moves a lane up by x^n: the low half
// moves the lane's high powers (x^127..x^64, so by n+64), the high half its
// low ones. Worked out at compile time (a template argument), not per call.
template <unsigned n>
[[gnu::target("sse2,pclmul")]] inline __m128i mover() {
    constexpr std::uint64_t low_powers = shift_by(n);
    constexpr std::uint64_t high_powers = shift_by(n + 64);
    return _mm_set_epi64x(static_cast<long long>(low_powers), static_cast<long long>(high_powers));
}

// The lane times x^n, reduced to 96 bits (the move that `by` was made for).
[[gnu::target("sse2,pclmul")]] inline __m128i move_up(__m128i lane, __m128i by) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, by, 0x00), _mm_clmulepi64_si128(lane, by, 0x11));
}

// The CRC register (zlib's value before its final inversion) of the message
// whose remainder is `lane`: the lane times x^32 modulo the generator.
[[gnu::target("sse2,pclmul")]] std::uint32_t reduce(__m128i lane) {
    constexpr std::uint64_t by_64 = shift_by(64);
    constexpr std::uint64_t by_96 = shift_by(96);
    const __m128i by = _mm_set_epi64x(static_cast<long long>(by_64), static_cast<long long>(by_96));
    // The high half times x^96, the low half times x^32: 96 bits, in bits 32-127.
    const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(lane, by, 0x00), _mm_slli_si128(_mm_srli_si128(lane, 8), 4));
    // Its top 32 bits times x^64 onto the rest: 64 bits, moved to the low half.
    const __m128i u = _mm_srli_si128(_mm_xor_si128(_mm_clmulepi64_si128(t, by, 0x10), t), 8);
    // Barrett: the quotient from the top 32 bits, then the remainder is the
    // low 32 bits less the quotient times the generator.
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(GENERATOR_33), static_cast<long long>(QUOTIENT_33));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i quotient = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(u, low32), barrett, 0x00), low32);
    const __m128i remainder = _mm_xor_si128(u, _mm_clmulepi64_si128(quotient, barrett, 0x10));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(remainder, 4)));
}

}  // namespace

namespace detail {

// Four lanes take the message 64 bytes at a time, each moved up past the
// other three and the next block added; then they merge into one, which
// takes the rest 16 bytes at a time, and zlib the last few bytes.
[[gnu::target("sse2,pclmul")]] std::uint32_t fold(std::uint32_t crc, const unsigned char* bytes, tul::size_t size) {
    const unsigned char* const end = bytes + size;
    // Starting the register at ~crc is the same as adding it to the
    // message's first 32 bits. The lanes are four variables, not an array,
    // so that they stay in registers.
    __m128i lane0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i lane1 = load(bytes + LANE_BYTES);
    __m128i lane2 = load(bytes + 2 * LANE_BYTES);
    __m128i lane3 = load(bytes + 3 * LANE_BYTES);
    bytes += 4 * LANE_BYTES;
    const __m128i by_four = mover<FOUR_LANES>();
    for (; end - bytes >= static_cast<std::ptrdiff_t>(4 * LANE_BYTES); bytes += 4 * LANE_BYTES) {
        lane0 = _mm_xor_si128(move_up(lane0, by_four), load(bytes));
        lane1 = _mm_xor_si128(move_up(lane1, by_four), load(bytes + LANE_BYTES));
        lane2 = _mm_xor_si128(move_up(lane2, by_four), load(bytes + 2 * LANE_BYTES));
        lane3 = _mm_xor_si128(move_up(lane3, by_four), load(bytes + 3 * LANE_BYTES));
    }
    const __m128i by_one = mover<ONE_LANE>();
    __m128i lane = _mm_xor_si128(move_up(lane0, by_one), lane1);
    lane = _mm_xor_si128(move_up(lane, by_one), lane2);
    lane = _mm_xor_si128(move_up(lane, by_one), lane3);
    for (; end - bytes >= static_cast<std::ptrdiff_t>(LANE_BYTES); bytes += LANE_BYTES)
        lane = _mm_xor_si128(move_up(lane, by_one), load(bytes));
    return bytewise(~reduce(lane), bytes, static_cast<tul::size_t>(end - bytes));
}

std::uint32_t bytewise(std::uint32_t crc, const unsigned char* bytes, tul::size_t size) {
    return static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(size)));
}

}  // namespace detail

std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, tul::size_t size) {
    if (size >= detail::FOLD_MINIMUM && cpu::has_pclmul() && byte_loops::vectors_pay())
        return detail::fold(crc, bytes, size);
    return detail::bytewise(crc, bytes, size);
}

}  // namespace compressed_stream::checksum
