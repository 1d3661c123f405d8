// The framing of the compressed line stream, shared by the encoder and the
// decoder. docs/compressed-stream.md is the description of record; the two
// must change together.
#pragma once

#include "state.h"

#include <cstdint>
#include <string_view>

namespace compressed_stream::format {

// compress writes zstd groups: one frame over the whole stream, each group
// ended by a flush. The settings were chosen on whole files of real text (the
// machine's C headers, 106 MB, and Python sources, 28 MB), flushed per group
// of 64 KiB as compress sends them: level 8 over a window of 32 MiB, the
// largest that keeps compress within 64 MiB, with long-distance matching for
// matches of 512 bytes or more, which finds the text that whole files repeat
// at less cost than the level's own search (docs/compressed-stream.md has
// the figures). The window is also what decompress holds, and what it takes
// at most: the streams of earlier releases have smaller ones.
constexpr int LEVEL = 8;
constexpr int WINDOW_LOG = 25;
constexpr int LONG_MATCH_MINIMUM = 512;

// The frame's magic number, little-endian: the first bytes of a stream's
// data. The decoder checks them itself, so that a skippable frame (another
// magic number) is not taken for an empty stream.
constexpr unsigned char ZSTD_MAGIC[] = {0x28, 0xB5, 0x2F, 0xFD};

// The size of a zstd block's header: what the decoder asks for next when it
// stands between two blocks.
constexpr tul::size_t ZSTD_BLOCK_HEADER_SIZE = 3;

// A stream of zstd groups begins with this line, here without its newline
// (the retired forms' lines are in retired_forms.cpp).
constexpr std::string_view FORMAT_LINE = tul::wire::ZSTD_GROUPS_FORMAT_LINE;

// An output line of a group: two stand-in bytes, the one for 00 and the one
// for 0A, then up to LINE_PAYLOAD_LIMIT of the group's bytes with every 00
// and 0A replaced by its stand-in. The stand-ins are bytes the line does not
// use otherwise; in rising order they end the group, in falling order the
// group goes on in the next line.
constexpr tul::size_t LINE_PAYLOAD_LIMIT = LINE_LIMIT - 2;
// Byte values a stand-in may take: all but 00 and 0A.
constexpr tul::size_t CODING_VALUES = 254;

// The low byte of the running CRC-32 leads every group.
constexpr std::uint8_t check_byte(std::uint32_t crc) { return static_cast<std::uint8_t>(crc & 0xFF); }

// The coders' memory hooks: blocks from tul::malloc, aligned for the
// libraries' records; null for a size the allocator cannot be asked for.
void* zlib_alloc(void* opaque, unsigned int items, unsigned int size);
void zlib_free(void* opaque, void* address);
void* zstd_alloc(void* opaque, tul::size_t size);
void zstd_free(void* opaque, void* address);
// The zstd hooks as the one record both coders hand zstd.
inline constexpr ZSTD_customMem ZSTD_MEMORY = {zstd_alloc, zstd_free, nullptr};

}  // namespace compressed_stream::format
