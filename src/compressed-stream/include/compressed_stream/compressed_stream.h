// The compressed line stream that compress writes and decompress reads
// (docs/compressed-stream.md describes the format byte by byte).
//
// One zstd frame runs over the whole text, so a line that repeats earlier text
// shrinks. The writer gathers lines into a group and flushes it when told to
// (compress does when its input pauses), so each line can be read back as soon
// as the group carrying it has arrived. Every output line is a valid stream
// line: 1 to LINE_LIMIT bytes, never a newline or a zero byte.
//
// zstd and zlib (which decompress still needs for streams of the older forms)
// stay behind this header (their global names would clash with the programs'
// own), and take their memory from tul::malloc like everything else.
#pragma once

#include <tul/libc.h>
#include <tul/wire.h>

namespace compressed_stream {

// The longest line of the line stream, without its newline.
using tul::wire::LINE_LIMIT;

// The most text one group carries: its lines with their newlines. It bounds
// what compress holds before it sends, and what decompress holds before it
// writes.
constexpr tul::size_t GROUP_LIMIT = 65536;

// Room for what zstd makes of one group with its flush. Text it cannot
// shrink goes out in a raw block (3 bytes of framing), behind the frame's
// header (at most 18 bytes) in the first group: well inside the margin.
constexpr tul::size_t DATA_CAPACITY = GROUP_LIMIT + GROUP_LIMIT / 64 + 64;

// Room for the format line, one group as output lines and the end group
// after it. An output line carries at least 252 of the group's bytes, with 3
// bytes of its own (two stand-ins and the newline).
constexpr tul::size_t OUTPUT_CAPACITY = (1 + DATA_CAPACITY) + 3 * ((1 + DATA_CAPACITY) / 252 + 1) + 64;

// ---- Writing ------------------------------------------------------------------

struct encoder;

// A new encoder at the start of a stream, from the allocator. zstd takes its
// tables and window with the first group: in full when send_group comes
// first, sized to the text when encode_end does (the input ended before a
// group left). Null when zstd refuses its settings; a failed allocation, here
// or at the first group, ends the process inside tul::malloc.
encoder* start_encoder();

// Adds one line of 1 to LINE_LIMIT bytes (no newline, no zero byte) and its
// newline to the group being built; nothing is compressed or written yet.
// False when the line would take the group past GROUP_LIMIT: the caller sends
// the group first whenever group_full() says so.
bool add_line(encoder& e, const char* line, tul::size_t length);

// Whether lines were added since the last group was sent.
bool group_pending(const encoder& e);

// Whether the group has too little room left for a line of LINE_LIMIT bytes.
bool group_full(const encoder& e);

// Compresses the group of the lines added since the last one (at least one),
// flushed so that it decodes on arrival, and writes into `out` the output
// lines that carry it, each ended by a newline. Returns the bytes written, or
// 0 when zstd fails (never expected: every size it gets is bounded).
tul::size_t send_group(encoder& e, char (&out)[OUTPUT_CAPACITY]);

// Ends the stream: writes into `out` the group of any lines still pending,
// then the end group, which tells the reader that nothing was lost at the
// end. Returns the bytes written, or 0 as above. Nothing may be added after it.
tul::size_t encode_end(encoder& e, char (&out)[OUTPUT_CAPACITY]);

// Gives the encoder and zstd's memory back. The programs never call it
// (a program never frees); tests do.
void release(encoder* e);

// ---- Reading ------------------------------------------------------------------

struct decoder;

// What a decoder found wrong with its input.
enum class fault {
    none,
    malformed_escape,  // an escape that the encoder never writes
    corrupt_data,      // the decompressor refused the data, or it does not end as a group ends
    check_mismatch,    // the check byte does not match the decompressed text
    zero_byte,         // the data decompresses to a zero byte
    newline_byte,      // the data decompresses to a newline inside a line
    line_too_long,     // the data decompresses to a line of more than LINE_LIMIT bytes
    empty_line,        // the data decompresses to an empty line
    group_too_long,    // the data decompresses to more than GROUP_LIMIT bytes in one group
    empty_group,       // a group with no data, or one that decompresses to nothing
    data_after_end,    // anything after the end group
    truncated,         // the stream stops before its end group
    cut_short,         // the stream's last line stops short: it fails as a cut line fails, and the marker follows
    no_decompressor,   // the decompressor of the stream's form refused to start (never expected)
};

// What one input line did to a decoder.
enum class step {
    more,    // the group goes on in the next line; nothing to write yet
    lines,   // the group's lines are ready: decoded_lines() holds them
    ended,   // the end group: the stream is complete
    failed,  // problem() says what; the decoder takes no more input
};

// A new decoder at the start of a stream, for every form, from the
// allocator; a failed allocation ends the process inside tul::malloc. The
// decompressor of the stream's form starts at its first line.
decoder* start_decoder();

// Takes one input line of 1 to LINE_LIMIT bytes (no newline). Memory never
// grows with the input (zstd's window is bounded by the decoder, not by the
// stream): a group's data goes to the decompressor line by line and its
// text into one buffer of GROUP_LIMIT bytes, checked byte by byte as it is
// made (zero byte, line length, empty line, group length) and against the
// group's check byte at the group's end, before the caller sees any of it.
// After step::failed every call fails again; after step::ended any further
// line fails with fault::data_after_end.
step decode_line(decoder& d, const char* text, tul::size_t length);

// The lines of the last step::lines: `length` bytes, one or more lines each
// ended by a newline. Valid until the next decode_line.
const char* decoded_lines(const decoder& d, tul::size_t& length);

// At the end-of-stream marker: fault::none when the end group was read and
// nothing failed, else what went wrong (fault::truncated when the end group
// never came; the decoder then counts as failed). A stream cut inside a line
// reaches the marker through a line that failed as a cut one fails (see
// cut_short): when no line came between that one and the marker, the fault is
// fault::cut_short.
fault finish(decoder& d);

// After step::failed: whether the fault is one that a line cut short shows,
// its line coding broken or its data stopping where no group stops. Such a
// fault is a truncation when the marker comes next, so a caller learns which
// from the next line before it reports.
bool cut_short(const decoder& d);

// The fault after step::failed, and the decompressor's own words on it, or null.
fault problem(const decoder& d);
const char* detail(const decoder& d);

// After step::failed: whether the input is most likely no compressed stream
// at all, its first non-empty line being no format line and giving no group
// as a one-line group's first line either (malformed, refused by the
// decompressor, empty, or failing its check: problem() says which, and that
// says little); and what that line looks like, as words for a message ("a
// gzip file", "plain text"), or null when its bytes do not tell.
bool foreign(const decoder& d);
const char* foreign_look(const decoder& d);

// Gives the decoder and the libraries' memory back. The programs never call
// it; tests do.
void release(decoder* d);

}  // namespace compressed_stream
