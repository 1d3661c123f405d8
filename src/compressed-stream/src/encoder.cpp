// The writing side: one raw deflate stream, flushed after every line, each
// flush sent as one group of escaped output lines.
#include "format.h"

namespace compressed_stream {
namespace {

using namespace format;

// A group as escaped bytes, before it is cut into lines: the check byte and
// every data byte at worst doubled.
constexpr tul::size_t ENCODED_CAPACITY = 2 * (1 + DEFLATE_CAPACITY);

const Bytef* bytes_of(const char* text) { return reinterpret_cast<const Bytef*>(text); }

// Runs deflate over `length` bytes of `input` with `flush` into e.deflated.
// Returns the bytes made, or 0 when zlib fails or might have had more to say
// than DEFLATE_CAPACITY holds.
tul::size_t deflate_into(encoder& e, const char* input, tul::size_t length, int flush) {
    e.z.next_in = bytes_of(input);
    e.z.avail_in = length;
    e.z.next_out = e.deflated;
    e.z.avail_out = DEFLATE_CAPACITY;
    const int ret = deflate(&e.z, flush);
    const int expected = flush == Z_FINISH ? Z_STREAM_END : Z_OK;
    if (ret != expected || e.z.avail_in != 0 || e.z.avail_out == 0) return 0;
    return DEFLATE_CAPACITY - e.z.avail_out;
}

// Drops the zero bytes that end `size` bytes of deflated data; the decoder
// feeds them back. Returns the new size, or 0 when nothing but zeros was
// there or more zeros went than the decoder will put back.
tul::size_t drop_trailing_zeros(const unsigned char* data, tul::size_t size) {
    tul::size_t dropped = 0;
    while (size > 0 && data[size - 1] == 0) {
        --size;
        ++dropped;
    }
    return dropped > MAX_ZERO_BYTES ? 0 : size;
}

// The code that follows ESCAPE for a rotated byte that cannot travel as it
// is, or 0 for one that can.
char escape_code(unsigned char sent) {
    if (sent == 0x00) return ESCAPED_ZERO;
    if (sent == '\n') return ESCAPED_NEWLINE;
    if (sent == ESCAPE) return ESCAPED_ESCAPE;
    return 0;
}

// Appends `byte`, rotated and escaped where needed, at `out` + `at`; returns
// the new end.
tul::size_t put_escaped(unsigned char byte, unsigned char* out, tul::size_t at) {
    const auto sent = static_cast<unsigned char>(byte + ROTATION);
    const char code = escape_code(sent);
    if (code == 0) {
        out[at++] = sent;
    } else {
        out[at++] = ESCAPE;
        out[at++] = static_cast<unsigned char>(code);
    }
    return at;
}

// The longest prefix of `encoded` + `from` that fits `room` bytes without
// parting an escape from its code.
tul::size_t fitting_prefix(const unsigned char* encoded, tul::size_t from, tul::size_t room) {
    tul::size_t taken = 0;
    for (;;) {
        const tul::size_t unit = encoded[from + taken] == ESCAPE ? 2 : 1;
        if (taken + unit > room) return taken;
        taken += unit;
    }
}

// Cuts `size` escaped bytes into output lines in `out`: every line but the
// last ends with the continuation escape, every line with a newline.
tul::size_t cut_into_lines(const unsigned char* encoded, tul::size_t size, char* out) {
    tul::size_t from = 0;
    tul::size_t written = 0;
    while (size - from > LINE_LIMIT) {
        const tul::size_t taken = fitting_prefix(encoded, from, LINE_LIMIT - 2);
        tul::memcpy(out + written, encoded + from, taken);
        written += taken;
        out[written++] = static_cast<char>(ESCAPE);
        out[written++] = CONTINUATION;
        out[written++] = '\n';
        from += taken;
    }
    tul::memcpy(out + written, encoded + from, size - from);
    written += size - from;
    out[written++] = '\n';
    return written;
}

// One group: the check byte, then the data, escaped and cut into lines.
tul::size_t write_group(std::uint32_t crc, const unsigned char* data, tul::size_t size,
                        char (&out)[OUTPUT_CAPACITY]) {
    unsigned char encoded[ENCODED_CAPACITY];
    tul::size_t end = put_escaped(check_byte(crc), encoded, 0);
    for (tul::size_t i = 0; i < size; ++i) end = put_escaped(data[i], encoded, end);
    return cut_into_lines(encoded, end, out);
}

}  // namespace

encoder* start_encoder() {
    auto* e = static_cast<encoder*>(zlib_alloc(nullptr, 1, sizeof(encoder)));
    tul::memset(e, 0, sizeof(encoder));
    e->z.zalloc = zlib_alloc;
    e->z.zfree = zlib_free;
    e->check = crc32(0, Z_NULL, 0);
    if (deflateInit2(&e->z, LEVEL, Z_DEFLATED, -WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK) return e;
    zlib_free(nullptr, e);
    return nullptr;
}

tul::size_t encode_line(encoder& e, const char* line, tul::size_t length, char (&out)[OUTPUT_CAPACITY]) {
    e.check = crc32(e.check, bytes_of(line), length);
    e.check = crc32(e.check, bytes_of("\n"), 1);
    tul::size_t size = deflate_into(e, line, length, Z_SYNC_FLUSH);
    constexpr tul::size_t tail = sizeof SYNC_TAIL;
    if (size < tail || tul::memcmp(e.deflated + size - tail, SYNC_TAIL, tail) != 0) return 0;
    size = drop_trailing_zeros(e.deflated, size - tail);
    if (size == 0) return 0;
    return write_group(e.check, e.deflated, size, out);
}

tul::size_t encode_end(encoder& e, char (&out)[OUTPUT_CAPACITY]) {
    // Every line was flushed, so this is a final block holding nothing.
    tul::size_t size = deflate_into(e, "", 0, Z_FINISH);
    size = drop_trailing_zeros(e.deflated, size);
    if (size == 0) return 0;
    return write_group(e.check, e.deflated, size, out);
}

void release(encoder* e) {
    if (e == nullptr) return;
    deflateEnd(&e->z);
    zlib_free(nullptr, e);
}

}  // namespace compressed_stream
