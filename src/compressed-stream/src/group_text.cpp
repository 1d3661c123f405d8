// What every form shares on the way from input lines to text: the stand-in
// coding of a group's lines (the zstd groups' and the retired deflate
// groups'), and the check of the text that a decompressor makes.
#include "byte_loops.h"
#include "form.h"

namespace compressed_stream {

fault take(decompressed& out, tul::size_t made) {
    tul::size_t line_start = out.line_start;  // a local: the text's bytes could alias the record
    const fault found = byte_loops::check_lines(out.text, line_start, out.text + out.made, out.text + made);
    out.line_start = line_start;
    out.made = made;
    return found;
}

namespace {

// Whether the stand-ins are the ones the encoder picks: the two smallest
// values, other than 00 and 0A, that the line's other bytes leave unused.
// Any other pair would decode as well, so a change to an unused stand-in
// would otherwise pass unseen.
bool canonical_stand_ins(const bool (&used)[256], unsigned char zero, unsigned char newline) {
    const unsigned char low = zero < newline ? zero : newline;
    const unsigned char high = zero < newline ? newline : zero;
    int v = 1;
    while (v == '\n' || used[v]) ++v;
    if (v != low) return false;
    ++v;
    while (v == '\n' || used[v]) ++v;
    return v == high;
}

}  // namespace

// Undoes the stand-ins of one input line into `data`. Returns the data
// bytes, or -1 for a line the encoder never writes (no byte after the
// stand-ins, or stand-ins other than the encoder's); `continues` tells
// whether the group goes on in the next line.
int replace_stand_ins(const char* text, tul::size_t length, unsigned char* data, bool& continues) {
    if (length < 3) return -1;
    const auto zero = static_cast<unsigned char>(text[0]);
    const auto newline = static_cast<unsigned char>(text[1]);
    if (zero == newline || zero == 0x00 || zero == '\n' || newline == 0x00 || newline == '\n') return -1;
    continues = zero > newline;
    const auto* sent = reinterpret_cast<const unsigned char*>(text) + 2;
    const auto size = static_cast<int>(length - 2);
    byte_loops::restore_stand_ins(sent, size, zero, newline, data);
    // The values the line uses, for the check that its stand-ins are the
    // encoder's: a loop of its own, since the copy above need not visit the
    // bytes one at a time.
    bool used[256] = {};
    for (int i = 0; i < size; ++i) used[sent[i]] = true;
    used[zero] = used[newline] = false;
    return canonical_stand_ins(used, zero, newline) ? size : -1;
}

}  // namespace compressed_stream
