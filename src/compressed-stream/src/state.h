// The encoder and decoder records, private to this library: zlib's names
// must not reach the programs.
#pragma once

#include <compressed_stream/compressed_stream.h>
#include <cstdint>
#include <zlib.h>

namespace compressed_stream {

struct encoder {
    z_stream z;
    std::uint32_t check;       // CRC-32 of the text so far, each line with its newline
    tul::size_t held;          // text bytes added since the last group was sent
    bool started;              // the format line has been written
    tul::size_t deflated_size; // data bytes made for the current group
    // The current group: its check byte, then what deflate has made of it.
    unsigned char group[1 + DEFLATE_CAPACITY];
};

// The two codings of group bytes in output lines: undecided before the
// first line; escaped, as compress wrote streams of one-line groups; or with
// two stand-in bytes at the head of each line, announced by the format line.
enum class coding { undecided, escaped, stand_ins };

struct decoder {
    z_stream z;
    std::uint32_t check;       // CRC-32 of the text handed out so far
    bool in_group;             // a group began and its last line is still to come
    bool final_block;          // inflate has met deflate's final block
    bool ended;                // the end group has been read
    bool failed;               // a fault was found
    coding form;               // how input lines carry a group's bytes
    std::uint8_t group_check;  // the check byte of the current group
    tul::size_t group_bytes;   // data bytes of the current group so far
    fault problem;
    const char* detail;        // zlib's message, or null
    tul::size_t line_start;    // where in `text` the line being made began
    // The current group's text as it decompresses, with a newline after a
    // group of the one-line form. The byte beyond GROUP_LIMIT lets inflate
    // show that a group is too long.
    char text[GROUP_LIMIT + 1];
    tul::size_t length;        // bytes of `text` after step::lines
};

}  // namespace compressed_stream
