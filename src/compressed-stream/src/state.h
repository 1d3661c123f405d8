// The encoder and decoder records, private to this library: zlib's names
// must not reach the programs.
#pragma once

#include <compressed_stream/compressed_stream.h>
#include <cstdint>
#include <zlib.h>

namespace compressed_stream {

struct encoder {
    z_stream z;
    std::uint32_t check;  // CRC-32 of the text so far, each line with its newline
    unsigned char deflated[DEFLATE_CAPACITY];
};

struct decoder {
    z_stream z;
    std::uint32_t check;       // CRC-32 of the text handed out so far
    bool in_group;             // a group began and its last line is still to come
    bool final_block;          // inflate has met deflate's final block
    bool ended;                // the end group has been read
    bool failed;               // a fault was found
    std::uint8_t group_check;  // the check byte of the current group
    tul::size_t group_bytes;   // data bytes of the current group so far
    fault problem;
    const char* detail;        // zlib's message, or null
    // The current line as it decompresses, then its newline. The byte beyond
    // LINE_LIMIT lets inflate show that a line is too long.
    char line[LINE_LIMIT + 1];
    tul::size_t length;        // bytes of `line`, newline included, after step::line
};

}  // namespace compressed_stream
