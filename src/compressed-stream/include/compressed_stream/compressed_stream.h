// The compressed line stream that compress writes and decompress reads
// (docs/compressed-stream.md describes the format byte by byte).
//
// One deflate stream runs over the whole text, so a line that repeats earlier
// text shrinks, yet every input line is flushed at once into a group of
// output lines of its own, so each line can be read back as soon as its group
// has arrived. Every output line is a valid stream line: 1 to LINE_LIMIT
// bytes, never a newline or a zero byte.
//
// zlib stays behind this header (its global names would clash with the
// programs' own), and takes its memory from tul::malloc like everything else.
#pragma once

#include <tul/libc.h>
#include <tul/wire.h>

namespace compressed_stream {

// The longest line of the line stream, without its newline.
using tul::wire::LINE_LIMIT;

// Room for what deflate makes of one line with its flush: a line of
// LINE_LIMIT bytes takes at most about 1040 bytes even as a stored block.
constexpr tul::size_t DEFLATE_CAPACITY = 2048;

// Room for one group as encoded lines: every byte at worst doubled by its
// escape, one continuation escape and one newline per output line.
constexpr tul::size_t OUTPUT_CAPACITY = 2 * (1 + DEFLATE_CAPACITY) + 64;

// ---- Writing ------------------------------------------------------------------

struct encoder;

// A new encoder at the start of a stream, from the allocator. Null when zlib
// refuses (a zlib that does not match its header); a memory failure ends the
// process inside tul::malloc.
encoder* start_encoder();

// Compresses one line of 1 to LINE_LIMIT bytes (no newline, no zero byte)
// and writes into `out` the output lines that carry it, each ended by a
// newline. Returns the bytes written, or 0 when zlib fails (never expected:
// every size it gets is fixed).
tul::size_t encode_line(encoder& e, const char* line, tul::size_t length, char (&out)[OUTPUT_CAPACITY]);

// Ends the stream: writes into `out` the end group, which tells the reader
// that nothing was lost at the end. Returns the bytes written, or 0 as
// above. Nothing may be encoded after it.
tul::size_t encode_end(encoder& e, char (&out)[OUTPUT_CAPACITY]);

// Gives the encoder and zlib's memory back. The programs never call it
// (a program never frees); tests do.
void release(encoder* e);

// ---- Reading ------------------------------------------------------------------

struct decoder;

// What a decoder found wrong with its input.
enum class fault {
    none,
    malformed_escape,  // an escape that the encoder never writes
    corrupt_data,      // zlib refused the data, or it does not end as a group ends
    check_mismatch,    // the check byte does not match the decompressed text
    zero_byte,         // the data decompresses to a zero byte
    newline_byte,      // the data decompresses to a newline inside a line
    line_too_long,     // the data decompresses to more than LINE_LIMIT bytes
    empty_group,       // a group with no data, or one that decompresses to nothing
    data_after_end,    // anything after the end group
    truncated,         // the stream stops before its end group
};

// What one input line did to a decoder.
enum class step {
    more,    // the group goes on in the next line; nothing to write yet
    line,    // a line is ready: decoded_line() holds it with its newline
    ended,   // the end group: the stream is complete
    failed,  // problem() says what; the decoder takes no more input
};

// A new decoder at the start of a stream; null as for start_encoder().
decoder* start_decoder();

// Takes one input line of 1 to LINE_LIMIT bytes (no newline). Memory never
// grows with the input: a group's data goes to inflate line by line and its
// text into one line buffer, checked byte by byte as it is made (zero byte,
// newline, length) and against the group's check byte at the group's end,
// before the caller sees it. After step::failed every call fails again;
// after step::ended any further line fails with fault::data_after_end.
step decode_line(decoder& d, const char* text, tul::size_t length);

// The line of the last step::line: `length` bytes, the last a newline. Valid
// until the next decode_line.
const char* decoded_line(const decoder& d, tul::size_t& length);

// At the end-of-stream marker: fault::none when the end group was read and
// nothing failed, else what went wrong (fault::truncated when the end group
// never came; the decoder then counts as failed).
fault finish(decoder& d);

// The fault after step::failed, and zlib's own words on it, or null.
fault problem(const decoder& d);
const char* detail(const decoder& d);

// Gives the decoder and zlib's memory back. The programs never call it; tests do.
void release(decoder* d);

}  // namespace compressed_stream
