// The retired forms: raw inflate of each group's data, with what compress
// dropped from each flush put back at the group's end, and the escapes of
// one-line groups undone. Nothing here is written any more.
#include "retired_forms.h"

#include "format.h"

namespace compressed_stream::retired {
namespace {

// A stream of deflate groups begins with this line. A stream of one-line
// groups begins with its first group, never with a format line: 0E 32 and
// 0E 33 are no escapes.
constexpr std::string_view DEFLATE_FORMAT_LINE = tul::wire::DEFLATE_GROUPS_FORMAT_LINE;

constexpr int WINDOW_BITS = 15;  // a 32 KiB window

// inflate's data_type after a return: the bits it holds of the last byte,
// whether the block begun last is deflate's final one, and whether it stands
// at a block boundary.
constexpr int HELD_BITS = 7;
constexpr int FINAL_BLOCK = 64;
constexpr int AT_BLOCK_BOUNDARY = 128;

// A sync flush always ends with an empty stored block: three header bits
// (zero) and padding, then the lengths 00 00 FF FF. compress dropped those
// lengths and every zero byte before them, which hold nothing but the end of
// the block's last symbols and the empty block's header; the zero bytes are
// fed back one at a time until the block ends, and a block's last symbols
// run to well under this many of them.
constexpr tul::size_t MAX_ZERO_BYTES = 16;

// The empty stored block put back after the zero bytes. Its header bits go
// into the bits left of the block's last byte when three are left, else into
// a byte of their own.
constexpr unsigned char STORED_BLOCK[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
constexpr int STORED_HEADER_BITS = 3;

// One-line groups send each data byte rotated by ROTATION: zero bytes are
// common in deflate's output, while the bytes that land on the three values
// that need an escape (0xF1, 0xFB and 0xFF before rotation) are among its
// rarest.
constexpr std::uint8_t ROTATION = 0x0F;
constexpr std::uint8_t ESCAPE = 0x0E;
constexpr char ESCAPED_ZERO = '0';     // ESCAPE '0' stands for 0x00
constexpr char ESCAPED_NEWLINE = 'n';  // ESCAPE 'n' stands for 0x0A
constexpr char ESCAPED_ESCAPE = 'e';   // ESCAPE 'e' stands for ESCAPE
constexpr char CONTINUATION = '+';     // ESCAPE '+' ends a line whose group goes on

bool start(coder_state& coder) {
    coder.inflate = z_stream{};
    coder.inflate.zalloc = format::zlib_alloc;
    coder.inflate.zfree = format::zlib_free;
    return inflateInit2(&coder.inflate, -WINDOW_BITS) == Z_OK;
}

bool restart(coder_state& coder) { return inflateReset(&coder.inflate) == Z_OK; }

void release(coder_state& coder) { inflateEnd(&coder.inflate); }

// Feeds `size` bytes to inflate, stopping at each block boundary and going on
// from there, until every byte is taken or a fault shows.
fault inflate_bytes(z_stream& z, decompressed& out, const unsigned char* bytes, tul::size_t size) {
    z.next_in = bytes;
    z.avail_in = size;
    while (z.avail_in > 0) {
        if (out.data_ended) return fault::data_after_end;
        const tul::size_t before = out.made;
        const unsigned int unread = z.avail_in;
        z.next_out = reinterpret_cast<Bytef*>(out.text + before);
        z.avail_out = sizeof out.text - before;
        const int ret = inflate(&z, Z_BLOCK);
        const fault found = take(out, static_cast<tul::size_t>(reinterpret_cast<char*>(z.next_out) - out.text));
        if (found != fault::none) return found;
        // After the final block inflate stops at its end, and says so by
        // Z_STREAM_END only when asked to go on; either way nothing may follow.
        const int ended = FINAL_BLOCK | AT_BLOCK_BOUNDARY;
        if (ret == Z_STREAM_END || (ret == Z_OK && (z.data_type & ended) == ended)) {
            out.data_ended = true;
            continue;
        }
        if (ret != Z_OK) {
            out.detail = z.msg;
            return fault::corrupt_data;
        }
        if (z.avail_out == 0) return fault::group_too_long;
        // Every call takes at least a block header; no progress would loop.
        if (z.avail_in == unread && out.made == before) return fault::corrupt_data;
    }
    return fault::none;
}

fault feed(coder_state& coder, decompressed& out, const unsigned char* bytes, tul::size_t size) {
    return inflate_bytes(coder.inflate, out, bytes, size);
}

bool at_block_boundary(const z_stream& z) { return (z.data_type & AT_BLOCK_BOUNDARY) != 0; }

// Puts back the zero bytes compress dropped: one at a time until the group's
// last block has ended.
fault feed_zeros(z_stream& z, decompressed& out) {
    constexpr unsigned char zero[] = {0x00};
    for (tul::size_t fed = 0; !out.data_ended && !at_block_boundary(z); ++fed) {
        if (fed == MAX_ZERO_BYTES) return fault::corrupt_data;
        const fault found = inflate_bytes(z, out, zero, sizeof zero);
        if (found != fault::none) return found;
    }
    return fault::none;
}

// Puts back the empty stored block of the flush. It must leave inflate at a
// block boundary on a byte boundary, with nothing decompressed: anything else
// means the bits after the group's last block were not the encoder's.
fault feed_stored_block(z_stream& z, decompressed& out) {
    const bool header_fits = (z.data_type & HELD_BITS) >= STORED_HEADER_BITS;
    const unsigned char* from = header_fits ? STORED_BLOCK + 1 : STORED_BLOCK;
    const tul::size_t size = header_fits ? sizeof STORED_BLOCK - 1 : sizeof STORED_BLOCK;
    const tul::size_t before = out.made;
    const fault found = inflate_bytes(z, out, from, size);
    if (found != fault::none || out.data_ended || out.made != before || z.data_type != AT_BLOCK_BOUNDARY)
        return fault::corrupt_data;
    return fault::none;
}

// The zero bytes and the empty stored block that compress dropped go back
// in, unless the data ended in the final block.
fault end_group(coder_state& coder, decompressed& out) {
    const fault found = feed_zeros(coder.inflate, out);
    if (found != fault::none || out.data_ended) return found;
    return feed_stored_block(coder.inflate, out);
}

// Undoes rotation and escapes of one input line of a stream of one-line
// groups into `data`. Returns the data bytes, or -1 for an escape the
// encoder never writes; `continues` tells whether the line ended with the
// continuation escape.
int unescape(const char* text, tul::size_t length, unsigned char* data, bool& continues) {
    continues = false;
    int size = 0;
    for (tul::size_t i = 0; i < length; ++i) {
        auto sent = static_cast<unsigned char>(text[i]);
        if (sent == ESCAPE) {
            if (++i == length) return -1;
            const char code = text[i];
            if (code == CONTINUATION) {
                if (i + 1 != length) return -1;
                continues = true;
                break;
            }
            if (code == ESCAPED_ZERO) sent = 0x00;
            else if (code == ESCAPED_NEWLINE) sent = '\n';
            else if (code == ESCAPED_ESCAPE) sent = ESCAPE;
            else return -1;
        }
        data[size++] = static_cast<unsigned char>(sent - ROTATION);
    }
    return size;
}

// Both forms are inflated alike; they differ in how a stream begins and how
// an input line carries a group's bytes.
constexpr stream_form inflated(std::string_view format_line, decltype(stream_form::line_data) line_data) {
    return {
        .format_line = format_line,
        .line_data = line_data,
        .start = start,
        .restart = restart,
        .feed = feed,
        .end_group = end_group,
        .release = release,
        .bare_line = true,
    };
}

}  // namespace

// Made when the program is loaded: the forms are plain tables.
constexpr stream_form DEFLATE_GROUPS = inflated(DEFLATE_FORMAT_LINE, replace_stand_ins);
constexpr stream_form ONE_LINE_GROUPS = inflated({}, unescape);

}  // namespace compressed_stream::retired
