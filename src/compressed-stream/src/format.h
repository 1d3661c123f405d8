// The framing of the compressed line stream, shared by the encoder and the
// decoder. docs/compressed-stream.md is the description of record; the two
// must change together.
#pragma once

#include "state.h"

#include <cstdint>

namespace compressed_stream::format {

// Raw deflate (no header, no trailer) over a 32 KiB window. Level 9 with the
// default strategy measured best on text, flushed per line and per group of
// 64 KiB alike; a larger memLevel bought nothing at that group size.
constexpr int LEVEL = 9;
constexpr int WINDOW_BITS = 15;
constexpr int MEM_LEVEL = 8;

// What a sync flush always ends with: the lengths of an empty stored block.
// The encoder drops them and the decoder puts them back.
constexpr unsigned char SYNC_TAIL[] = {0x00, 0x00, 0xFF, 0xFF};

// The encoder also drops the zero bytes before that tail, which hold nothing
// but the end of the block (zero bits) and the empty block's header; the
// decoder feeds zero bytes back, one at a time, until the block ends. The
// bits of a block's last symbols run to well under this many bytes of zeros.
constexpr tul::size_t MAX_ZERO_BYTES = 16;

// A stream of groups of lines begins with this line, which a stream of
// one-line groups, escaped as below, can never begin with (0E before an
// unknown code).
constexpr char FORMAT_LINE[] = {0x0E, '2', '\n'};

// An output line of a group: two stand-in bytes, the one for 00 and the one
// for 0A, then up to LINE_PAYLOAD_LIMIT of the group's bytes with every 00
// and 0A replaced by its stand-in. The stand-ins are bytes the line does not
// use otherwise; in rising order they end the group, in falling order the
// group goes on in the next line.
constexpr tul::size_t LINE_PAYLOAD_LIMIT = LINE_LIMIT - 2;
// Byte values a stand-in may take: all but 00 and 0A.
constexpr tul::size_t CODING_VALUES = 254;

// Streams of one-line groups (read, no longer written) send each data byte
// rotated by ROTATION: zero bytes are common in
// deflate's output, while the bytes that land on the three values that need
// an escape (0xF1, 0xFB and 0xFF before rotation) are among its rarest.
constexpr std::uint8_t ROTATION = 0x0F;

constexpr std::uint8_t ESCAPE = 0x0E;
constexpr char ESCAPED_ZERO = '0';       // ESCAPE '0' stands for 0x00
constexpr char ESCAPED_NEWLINE = 'n';    // ESCAPE 'n' stands for 0x0A
constexpr char ESCAPED_ESCAPE = 'e';     // ESCAPE 'e' stands for ESCAPE
constexpr char CONTINUATION = '+';       // ESCAPE '+' ends a line whose group goes on

// The low byte of the running CRC-32 leads every group.
constexpr std::uint8_t check_byte(std::uint32_t crc) { return static_cast<std::uint8_t>(crc & 0xFF); }

// zlib's memory hooks: blocks from tul::malloc, aligned for zlib's records.
void* zlib_alloc(void* opaque, unsigned int items, unsigned int size);
void zlib_free(void* opaque, void* address);

}  // namespace compressed_stream::format
