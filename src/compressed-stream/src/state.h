// The encoder and decoder records, private to this library: zlib's and
// zstd's names must not reach the programs.
#pragma once

#include <compressed_stream/compressed_stream.h>
#include <cstdint>
#include <zlib.h>
#include <zstd.h>

namespace compressed_stream {

struct encoder {
    ZSTD_CCtx* z;
    std::uint32_t check;       // CRC-32 of the text so far, each line with its newline
    tul::size_t held;          // text bytes added since the last group was sent
    bool started;              // the format line has been written
    char text[GROUP_LIMIT];    // the lines of the current group, each with its newline
    // The current group: its check byte, then what zstd made of its text.
    unsigned char group[1 + DATA_CAPACITY];
};

// The three forms a stream can take: undecided before the first line;
// escaped one-line deflate groups; deflate groups of lines with two stand-in
// bytes at the head of each output line; zstd groups with stand-ins. The
// two later forms are announced by their format lines.
enum class coding { undecided, one_line_groups, deflate_groups, zstd_groups };

struct decoder {
    z_stream z;                // the deflate forms
    ZSTD_DCtx* zstd;           // the zstd form
    std::size_t hint;          // what zstd last said it wants next
    tul::size_t magic_seen;    // bytes of the frame's magic number checked
    tul::size_t made;          // text bytes zstd has made of the current group
    std::uint32_t check;       // CRC-32 of the text handed out so far
    bool in_group;             // a group began and its last line is still to come
    bool final_block;          // the compressed data has ended (deflate's final block, zstd's frame end)
    bool ended;                // the end group has been read
    bool failed;               // a fault was found
    coding form;               // how input lines carry a group's bytes
    std::uint8_t group_check;  // the check byte of the current group
    tul::size_t group_bytes;   // data bytes of the current group so far
    fault problem;
    const char* detail;        // the library's message, or null
    bool foreign;              // the first line was neither a format line nor a group's
    const char* look;          // what the first line of a one-line-groups stream looks like, or null
    tul::size_t line_start;    // where in `text` the line being made began
    // The current group's text as it decompresses, with a newline after a
    // group of the one-line form. The byte beyond GROUP_LIMIT lets the
    // decompressor show that a group is too long.
    char text[GROUP_LIMIT + 1];
    tul::size_t length;        // bytes of `text` after step::lines
};

}  // namespace compressed_stream
