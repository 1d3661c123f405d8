// The CRC-32 behind the stream's check bytes: the same value as zlib's
// crc32(), computed several times faster where the processor has a
// carry-less multiply.
#pragma once

#include <tul/libc.h>

#include <cstdint>

namespace compressed_stream::checksum {

// The CRC-32 of `size` bytes at `bytes` continued from `crc`: zlib's
// crc32(crc, bytes, size) exactly (reflected polynomial EDB88320, inverted
// before and after), so a value from either continues in the other. 0 starts
// a new one. `bytes` may be null only when `size` is 0, which gives 0, as
// zlib's does.
std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, tul::size_t size);

namespace detail {

// The two ways crc32 takes, for the tests to compare. fold needs a processor
// with PCLMULQDQ (cpu::has_pclmul()) and at least FOLD_MINIMUM bytes, four
// lanes' worth; crc32 folds from there on, where the fold already measured
// over three times as fast as zlib's table (which bytewise is), as on 64 KiB,
// wherever the sixteen-byte forms pay (byte_loops::vectors_pay).
constexpr tul::size_t FOLD_MINIMUM = 64;
std::uint32_t fold(std::uint32_t crc, const unsigned char* bytes, tul::size_t size);
std::uint32_t bytewise(std::uint32_t crc, const unsigned char* bytes, tul::size_t size);

}  // namespace detail
}  // namespace compressed_stream::checksum
