// The encoder and decoder records, private to this library: zlib's and
// zstd's names must not reach the programs.
#pragma once

#include "form.h"

#include <compressed_stream/compressed_stream.h>
#include <cstdint>
#include <zstd.h>

namespace compressed_stream {

struct encoder {
    ZSTD_CCtx* z;
    std::uint32_t check;       // CRC-32 of the text so far, each line with its newline
    tul::size_t held;          // text bytes added since the last group was sent
    bool started;              // the format line has been written, and the frame begun
    char text[GROUP_LIMIT];    // the lines of the current group, each with its newline
    // The current group: its check byte, then what zstd made of its text.
    unsigned char group[1 + DATA_CAPACITY];
};

struct decoder {
    const stream_form* form;   // how input lines carry a group: null until the first line
    coder_state coder;         // the form's decompressor, once the first line has come
    std::uint32_t check;       // CRC-32 of the text handed out so far
    bool in_group;             // a group began and its last line is still to come
    bool ended;                // the end group has been read
    bool failed;               // a fault was found
    bool read_on;              // a line came after the fault
    std::uint8_t group_check;  // the check byte of the current group
    tul::size_t group_bytes;   // data bytes of the current group so far
    fault problem;
    bool foreign;              // the first line was neither a format line nor a group's
    const char* look;          // what the first line of a one-line-groups stream looks like, or null
    tul::size_t length;        // bytes of `out.text` after step::lines
    decompressed out;          // the current group's text
};

}  // namespace compressed_stream
