// The seam between the decoder and the decompressor of a stream's form. A
// stream's first line tells its form (decoder.cpp decides, in one place):
// zstd groups, what compress writes, or one of the two retired forms
// (retired_forms.cpp). The decoder then reaches the form only through its
// stream_form, so that only one coder is ever started. What the forms share,
// take() and the stand-ins' line coding, is group_text.cpp's.
#pragma once

#include <compressed_stream/compressed_stream.h>
#include <cstdint>
#include <string_view>
#include <zlib.h>
#include <zstd.h>

namespace compressed_stream {

// What the decompressor has made of the stream's data: the current group's
// text, checked as it grows, whether the data has ended, and the library's
// words on data it refused.
struct decompressed {
    // With the newline put back after a one-line group. The byte beyond
    // GROUP_LIMIT lets the decompressor show that a group is too long.
    char text[GROUP_LIMIT + 1];
    tul::size_t made;        // bytes of `text` made so far in this group
    tul::size_t line_start;  // where in `text` the line being made began
    bool data_ended;         // deflate's final block or zstd's frame end has been read
    const char* detail;      // the library's message, or null
};

// Takes the text that the decompressor has made, up to `made`, and checks
// the new bytes line by line: no zero byte, no empty line, no line longer
// than LINE_LIMIT. A line still open goes on at the next call.
fault take(decompressed& out, tul::size_t made);

// The state of the stream's one decompressor, as its form's start() left it.
struct zstd_state {
    ZSTD_DCtx* context;
    std::size_t hint;        // what zstd last said it wants next
    tul::size_t magic_seen;  // bytes of the frame's magic number checked
};
union coder_state {
    zstd_state zstd;
    z_stream inflate;  // the retired forms'
};

// How a form carries a group, from input line to text.
struct stream_form {
    // The form's first line without its newline, or empty when its first
    // line is already a group's.
    std::string_view format_line;
    // The group bytes that one input line carries, into `data`; -1 for a
    // line the encoder never writes. `continues` tells whether the group
    // goes on in the next line.
    int (*line_data)(const char* text, tul::size_t length, unsigned char* data, bool& continues);
    // False when the library refuses to start, having kept nothing.
    bool (*start)(coder_state& coder);
    // Makes the form's decompressor, started and still held, ready for the
    // next stream of the form, keeping its memory; false when the library
    // refuses.
    bool (*restart)(coder_state& coder);
    // Decompresses a group's bytes into `out` until all are taken or a
    // fault shows.
    fault (*feed)(coder_state& coder, decompressed& out, const unsigned char* bytes, tul::size_t size);
    // After a group's last line: a fault unless its data ended where
    // compress ends a group.
    fault (*end_group)(coder_state& coder, decompressed& out);
    void (*release)(coder_state& coder);
    // Whether a group may hold one line without its newline, as the
    // retired forms' one-line groups did.
    bool bare_line;
};

// The line coding of groups of lines, which deflate groups share: two
// stand-in bytes, then the group's bytes.
int replace_stand_ins(const char* text, tul::size_t length, unsigned char* data, bool& continues);

}  // namespace compressed_stream
