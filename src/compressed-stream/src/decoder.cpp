// The reading side: undoes the line coding, hands a group's data to the
// decompressor (zstd, or inflate for the older forms) as its lines arrive,
// checks that the group ends where compress ends one (for deflate, after
// putting back what compress dropped), and lets the group's lines out only
// when every check on them has passed.
#include "byte_loops.h"
#include "checksum.h"
#include "format.h"

namespace compressed_stream {
namespace {

using namespace format;

// inflate's data_type after a return: the bits it holds of the last byte,
// whether the block begun last is deflate's final one, and whether it stands
// at a block boundary.
constexpr int HELD_BITS = 7;
constexpr int FINAL_BLOCK = 64;
constexpr int AT_BLOCK_BOUNDARY = 128;

// The empty stored block that the encoder dropped: its three header bits
// (zero) and padding, then SYNC_TAIL. The header bits go into the bits left
// of the block's last byte when three are left, else into a byte of their own.
constexpr unsigned char STORED_BLOCK[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
constexpr int STORED_HEADER_BITS = 3;

step fail(decoder& d, fault problem) {
    d.failed = true;
    d.problem = problem;
    return step::failed;
}

// The text made of the current group so far.
tul::size_t produced(const decoder& d) {
    if (d.form == coding::zstd_groups) return d.made;
    return static_cast<tul::size_t>(reinterpret_cast<const char*>(d.z.next_out) - d.text);
}

// Checks the bytes that the decompressor has just added to the group's text,
// from `from` to `to`, line by line: no zero byte, no empty line, no line
// longer than LINE_LIMIT. A line still open at `to` goes on at the next call.
fault inspect(decoder& d, const char* from, const char* to) {
    tul::size_t line_start = d.line_start;  // a local: the text's bytes could alias the record
    const fault found = byte_loops::check_lines(d.text, line_start, from, to);
    d.line_start = line_start;
    return found;
}

// Feeds `size` bytes to inflate, stopping at each block boundary and going on
// from there, until every byte is taken or a fault shows.
fault inflate_bytes(decoder& d, const unsigned char* bytes, tul::size_t size) {
    d.z.next_in = bytes;
    d.z.avail_in = size;
    while (d.z.avail_in > 0) {
        if (d.final_block) return fault::data_after_end;
        const char* before = reinterpret_cast<const char*>(d.z.next_out);
        const unsigned int unread = d.z.avail_in;
        const int ret = inflate(&d.z, Z_BLOCK);
        const fault found = inspect(d, before, reinterpret_cast<const char*>(d.z.next_out));
        if (found != fault::none) return found;
        // After the final block inflate stops at its end, and says so by
        // Z_STREAM_END only when asked to go on; either way nothing may follow.
        const int ended = FINAL_BLOCK | AT_BLOCK_BOUNDARY;
        if (ret == Z_STREAM_END || (ret == Z_OK && (d.z.data_type & ended) == ended)) {
            d.final_block = true;
            continue;
        }
        if (ret != Z_OK) {
            d.detail = d.z.msg;
            return fault::corrupt_data;
        }
        if (d.z.avail_out == 0) return fault::group_too_long;
        // Every call takes at least a block header; no progress would loop.
        if (d.z.avail_in == unread && reinterpret_cast<const char*>(d.z.next_out) == before)
            return fault::corrupt_data;
    }
    return fault::none;
}

// Checks the frame's magic number as its bytes go by; false at a byte that
// differs.
bool magic_number_holds(decoder& d, const unsigned char* bytes, tul::size_t size) {
    for (tul::size_t i = 0; i < size && d.magic_seen < sizeof ZSTD_MAGIC; ++i, ++d.magic_seen)
        if (bytes[i] != ZSTD_MAGIC[d.magic_seen]) return false;
    return true;
}

// Feeds `size` bytes to zstd, checking the text as it is made, until every
// byte is taken or a fault shows. The frame's end is the stream's: no byte
// may follow it.
fault unpack_bytes(decoder& d, const unsigned char* bytes, tul::size_t size) {
    if (!magic_number_holds(d, bytes, size)) return fault::corrupt_data;
    ZSTD_inBuffer in = {bytes, size, 0};
    while (in.pos < in.size) {
        if (d.final_block) return fault::data_after_end;
        ZSTD_outBuffer out = {d.text, sizeof d.text, d.made};
        const std::size_t taken = in.pos;
        d.hint = ZSTD_decompressStream(d.zstd, &out, &in);
        const fault found = inspect(d, d.text + d.made, d.text + out.pos);
        const bool progress = in.pos != taken || out.pos != d.made;
        d.made = out.pos;
        if (found != fault::none) return found;
        if (ZSTD_isError(d.hint)) {
            d.detail = ZSTD_getErrorName(d.hint);
            return fault::corrupt_data;
        }
        if (d.hint == 0) d.final_block = true;
        else if (out.pos == out.size) return fault::group_too_long;
        else if (!progress) return fault::corrupt_data;
    }
    return fault::none;
}

// A group of zstd data ends where a flush ends: at a block's end, with
// nothing of the next block read, or at the frame's end.
fault end_unpacked_group(const decoder& d) {
    if (d.final_block) return fault::none;
    const bool between_blocks = ZSTD_nextInputType(d.zstd) == ZSTDnit_blockHeader && d.hint == ZSTD_BLOCK_HEADER_SIZE;
    return between_blocks ? fault::none : fault::corrupt_data;
}

// The group's data, as its stream's form compresses it.
fault feed(decoder& d, const unsigned char* bytes, tul::size_t size) {
    if (d.form == coding::zstd_groups) return unpack_bytes(d, bytes, size);
    return inflate_bytes(d, bytes, size);
}

bool at_block_boundary(const decoder& d) { return (d.z.data_type & AT_BLOCK_BOUNDARY) != 0; }

// Puts back the zero bytes the encoder dropped: one at a time until the
// group's last block has ended.
fault feed_zeros(decoder& d) {
    constexpr unsigned char zero[] = {0x00};
    for (tul::size_t fed = 0; !d.final_block && !at_block_boundary(d); ++fed) {
        if (fed == MAX_ZERO_BYTES) return fault::corrupt_data;
        const fault found = inflate_bytes(d, zero, sizeof zero);
        if (found != fault::none) return found;
    }
    return fault::none;
}

// Puts back the empty stored block of the flush. It must leave inflate at a
// block boundary on a byte boundary, with nothing decompressed: anything else
// means the bits after the group's last block were not the encoder's.
fault feed_stored_block(decoder& d) {
    const bool header_fits = (d.z.data_type & HELD_BITS) >= STORED_HEADER_BITS;
    const unsigned char* from = header_fits ? STORED_BLOCK + 1 : STORED_BLOCK;
    const tul::size_t size = header_fits ? sizeof STORED_BLOCK - 1 : sizeof STORED_BLOCK;
    const auto* before = d.z.next_out;
    const fault found = inflate_bytes(d, from, size);
    if (found != fault::none || d.final_block || d.z.next_out != before || d.z.data_type != AT_BLOCK_BOUNDARY)
        return fault::corrupt_data;
    return fault::none;
}

// The form of a group's text: lines each ended by a newline, or, as compress
// wrote every deflate group before groups carried several lines, one line
// without its newline.
fault complete_lines(decoder& d, tul::size_t& length) {
    if (length == 0) return fault::empty_group;
    if (d.text[length - 1] == '\n') return fault::none;
    if (d.line_start != 0) return fault::newline_byte;  // a newline, but not at the end
    if (d.form == coding::zstd_groups) return fault::corrupt_data;
    d.text[length++] = '\n';
    return fault::none;
}

// Ends a group of deflate data: the zero bytes and the empty stored block
// that compress dropped go back in, unless the data ended in the final block.
fault end_inflated_group(decoder& d) {
    const fault found = feed_zeros(d);
    if (found != fault::none || d.final_block) return found;
    return feed_stored_block(d);
}

// The group's last line has been fed: finish its data, check its text
// against the check byte, and hand the lines out (or the end).
step close_group(decoder& d) {
    d.in_group = false;
    if (d.group_bytes == 0) return fail(d, fault::empty_group);
    const fault found = d.form == coding::zstd_groups ? end_unpacked_group(d) : end_inflated_group(d);
    if (found != fault::none) return fail(d, found);
    tul::size_t length = produced(d);
    if (d.final_block) {
        if (length != 0) return fail(d, fault::corrupt_data);
    } else if (const fault form = complete_lines(d, length); form != fault::none) {
        return fail(d, form);
    }
    const std::uint32_t check = checksum::crc32(d.check, reinterpret_cast<const unsigned char*>(d.text), length);
    if (check_byte(check) != d.group_check) return fail(d, fault::check_mismatch);
    d.check = check;
    if (d.final_block) {
        d.ended = true;
        return step::ended;
    }
    d.length = length;
    return step::lines;
}

// Undoes rotation and escapes of one input line of a stream of one-line
// groups into `data`. Returns the
// data bytes, or -1 for an escape the encoder never writes; `continues` tells
// whether the line ended with the continuation escape.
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

// The group bytes that one input line carries, in the stream's coding.
int line_data(const decoder& d, const char* text, tul::size_t length, unsigned char* data, bool& continues) {
    continues = false;
    if (d.form == coding::one_line_groups) return unescape(text, length, data, continues);
    return replace_stand_ins(text, length, data, continues);
}

bool is_line(const char* text, tul::size_t length, const char (&line)[3]) {
    constexpr tul::size_t size = sizeof line - 1;  // without its newline
    return length == size && tul::memcmp(text, line, size) == 0;
}

// The first line of a stream tells its form: one of the format lines, or a
// line of the first group of a stream of escaped one-line groups.
bool takes_format_line(decoder& d, const char* text, tul::size_t length) {
    if (d.form != coding::undecided) return false;
    if (is_line(text, length, FORMAT_LINE)) d.form = coding::zstd_groups;
    else if (is_line(text, length, DEFLATE_FORMAT_LINE)) d.form = coding::deflate_groups;
    else d.form = coding::one_line_groups;
    return d.form != coding::one_line_groups;
}

void begin_group(decoder& d, std::uint8_t group_check) {
    d.in_group = true;
    d.group_check = group_check;
    d.group_bytes = 0;
    d.line_start = 0;
    d.made = 0;
    d.z.next_out = reinterpret_cast<Bytef*>(d.text);
    d.z.avail_out = sizeof d.text;
}

// One line of a group, in the stream's form.
step take_group_line(decoder& d, const char* text, tul::size_t length) {
    unsigned char data[LINE_LIMIT];  // written before it is read: no need to clear it per line
    bool continues = false;
    const int size = line_data(d, text, length < LINE_LIMIT ? length : LINE_LIMIT, data, continues);
    if (size < 0) return fail(d, fault::malformed_escape);
    int first = 0;
    if (!d.in_group) {
        if (size == 0) return fail(d, fault::empty_group);
        begin_group(d, data[0]);
        first = 1;
    }
    const auto fed = static_cast<tul::size_t>(size - first);
    const fault found = feed(d, data + first, fed);
    if (found != fault::none) return fail(d, found);
    d.group_bytes += fed;
    return continues ? step::more : close_group(d);
}

// Words for what a line that compress did not write looks like: another
// tool's compressed file by its magic number, or plain text when it holds no
// control byte but tab and CR; null when its bytes do not tell.
const char* look_of(const char* text, tul::size_t length) {
    if (const char* words = tul::wire::foreign_format_of({text, length}); words != nullptr) return words;
    for (tul::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) return nullptr;
    }
    return "plain text";
}

// Faults that show a line giving no group at all: the decompressor refused
// its bytes, it made nothing, or what it made is not what was compressed.
// The others find text that compress was never given in data that did
// decompress.
bool undecodable(fault problem) {
    return problem == fault::malformed_escape || problem == fault::corrupt_data || problem == fault::check_mismatch ||
           problem == fault::empty_group;
}

// The stream's first line was no format line, and gave no group as the first
// line of a one-line group either: most likely the input is no compressed
// stream at all, and the fault found in it says little.
void disown(decoder& d, const char* text, tul::size_t length) {
    d.foreign = true;
    d.look = look_of(text, length);
}

}  // namespace

decoder* start_decoder() {
    auto* d = static_cast<decoder*>(zstd_alloc(nullptr, sizeof(decoder)));
    tul::memset(d, 0, sizeof(decoder));
    d->z.zalloc = zlib_alloc;
    d->z.zfree = zlib_free;
    d->check = checksum::crc32(0, nullptr, 0);
    if (inflateInit2(&d->z, -WINDOW_BITS) != Z_OK) {
        zstd_free(nullptr, d);
        return nullptr;
    }
    // The window is the encoder's: a frame that asks for more is refused
    // before its memory is taken.
    d->zstd = ZSTD_createDCtx_advanced(ZSTD_MEMORY);
    if (d->zstd != nullptr && !ZSTD_isError(ZSTD_DCtx_setParameter(d->zstd, ZSTD_d_windowLogMax, WINDOW_LOG))) return d;
    release(d);
    return nullptr;
}

step decode_line(decoder& d, const char* text, tul::size_t length) {
    if (d.failed) return step::failed;
    if (d.ended) return fail(d, fault::data_after_end);
    const bool first = d.form == coding::undecided;
    if (takes_format_line(d, text, length)) return step::more;
    const step s = take_group_line(d, text, length);
    if (first && s == step::failed && undecodable(d.problem)) disown(d, text, length);
    return s;
}

fault finish(decoder& d) {
    if (!d.failed && !d.ended) fail(d, fault::truncated);
    return d.ended && !d.failed ? fault::none : d.problem;
}

const char* decoded_lines(const decoder& d, tul::size_t& length) {
    length = d.length;
    return d.text;
}

fault problem(const decoder& d) { return d.problem; }

const char* detail(const decoder& d) { return d.detail; }

bool foreign(const decoder& d) { return d.foreign; }

const char* foreign_look(const decoder& d) { return d.look; }

void release(decoder* d) {
    if (d == nullptr) return;
    inflateEnd(&d->z);
    ZSTD_freeDCtx(d->zstd);
    zstd_free(nullptr, d);
}

}  // namespace compressed_stream
