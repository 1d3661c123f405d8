// The check bytes' CRC-32 against zlib's crc32(), which it must equal bit for
// bit: every length around the fold's block sizes, from misaligned starts,
// continued from earlier values; by each way it can take.
#include "checksum.h"
#include "cpu.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

namespace checksum = compressed_stream::checksum;

using crc_function = std::uint32_t (*)(std::uint32_t, const unsigned char*, tul::size_t);

std::uint32_t zlib_crc(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

// Around one block (16 bytes) and four (64), and long runs of both.
constexpr std::size_t LENGTHS[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 1000, 65536 + 77};
constexpr std::size_t STARTS[] = {0, 1, 3, 8, 13};
constexpr std::size_t PREFIX = 37;
// Room for every length end to end as well as for the longest from any start.
constexpr std::size_t LARGEST = 2 * 65536 + 1024;

const std::vector<unsigned char>& random_bytes() {
    static const std::vector<unsigned char> bytes = [] {
        std::mt19937 g(20);
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<unsigned char> b(LARGEST);
        for (auto& x : b) x = static_cast<unsigned char>(byte(g));
        return b;
    }();
    return bytes;
}

// Every length from every start, once from nothing and once continuing the
// value of the bytes before it, which zlib made.
void expect_zlib(crc_function crc, std::size_t shortest) {
    const unsigned char* bytes = random_bytes().data();
    for (const std::size_t length : LENGTHS) {
        if (length < shortest) continue;
        for (const std::size_t start : STARTS) {
            const unsigned char* at = bytes + PREFIX + start;
            const std::uint32_t before = zlib_crc(0, bytes, PREFIX + start);
            EXPECT_EQ(crc(0, at, length), zlib_crc(0, at, length)) << length << " bytes from " << start;
            EXPECT_EQ(crc(before, at, length), zlib_crc(0, bytes, PREFIX + start + length))
                << length << " bytes from " << start << ", continued";
        }
    }
}

TEST(Checksum, EqualsZlibAtEveryLengthStartAndRunningValue) { expect_zlib(checksum::crc32, 0); }

TEST(Checksum, TheFallbackEqualsZlib) { expect_zlib(checksum::detail::bytewise, 0); }

TEST(Checksum, TheFoldEqualsZlib) {
    if (!compressed_stream::cpu::has_pclmul()) GTEST_SKIP() << "this processor has no carry-less multiply";
    expect_zlib(checksum::detail::fold, checksum::detail::FOLD_MINIMUM);
}

// zlib continues our value and we continue its, across pieces of every size.
TEST(Checksum, PiecesContinueEachOtherAndZlib) {
    const unsigned char* bytes = random_bytes().data();
    std::uint32_t ours = checksum::crc32(0, nullptr, 0);
    EXPECT_EQ(ours, zlib_crc(0, nullptr, 0));
    std::size_t done = 0;
    for (const std::size_t length : LENGTHS) {
        ours = checksum::crc32(zlib_crc(ours, bytes + done, 5), bytes + done + 5, length);
        done += 5 + length;
    }
    EXPECT_EQ(ours, zlib_crc(0, bytes, done));
}

}  // namespace
