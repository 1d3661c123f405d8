// The decoder's loops over every byte of a group, each in two forms: one for
// any processor, and one sixteen bytes at a time for processors with SSE2,
// chosen where they pay (vectors_pay). The two forms give the same results
// (the tests hold them to it); the second only takes less time on the
// megabytes that pass through decompress.
#pragma once

#include <compressed_stream/compressed_stream.h>

namespace compressed_stream::byte_loops {

// Checks the group's text from `from` to `to`, which the decompressor has
// just added (`text` is where the group's text begins, `line_start` the
// offset of the line that is open at `from`): no zero byte, and every newline
// ends a line of 1 to LINE_LIMIT bytes. A line still open at `to` goes on at
// the next call, and is already too long when it holds over LINE_LIMIT bytes.
// Returns the first fault, or fault::none with `line_start` at the line open
// at `to`.
fault check_lines(const char* text, tul::size_t& line_start, const char* from, const char* to);

// Copies the `size` bytes at `sent` to `data`, the bytes `zero` and
// `newline` as 00 and 0A and every other byte as it is. `data` has room for
// `size` bytes and does not overlap `sent`.
void restore_stand_ins(const unsigned char* sent, int size, unsigned char zero, unsigned char newline,
                       unsigned char* data);

// Whether the sixteen-byte forms, and the checksum's carry-less fold, run
// faster here than the plain forms. The processor's features only say what
// can run: an emulator that runs the 32-bit programs on a kernel without
// 32-bit support offers SSE2 and carry-less multiplication, but carries out
// each such instruction far more slowly than plain code (there decompress
// took 0.7 of the time with the plain forms), while a processor that runs
// them itself checks text twice as fast with them. So the first call times
// both forms of the text check (checks_faster), and the faster holds for the
// process. Where the processor has no SSE2, false without a try.
bool vectors_pay();

using check_form = fault (*)(const char* text, tul::size_t& line_start, const char* from, const char* to);

// Whether `first` checks the same few kilobytes of text in fewer of the
// processor's clock ticks than `second`: the fastest of three runs of each,
// in turn.
bool checks_faster(check_form first, check_form second);

// The two forms of each loop, for the tests; the vector forms only where
// cpu::has_sse2().
namespace forms {
fault check_lines_by_stops(const char* text, tul::size_t& line_start, const char* from, const char* to);
fault check_lines_by_vectors(const char* text, tul::size_t& line_start, const char* from, const char* to);
void restore_by_bytes(const unsigned char* sent, int size, unsigned char zero, unsigned char newline,
                      unsigned char* data);
void restore_by_vectors(const unsigned char* sent, int size, unsigned char zero, unsigned char newline,
                        unsigned char* data);
}  // namespace forms

}  // namespace compressed_stream::byte_loops
