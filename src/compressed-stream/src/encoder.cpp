// The writing side: one raw deflate stream over the text, lines and
// newlines; each flush is sent as one group of escaped output lines.
#include "format.h"

namespace compressed_stream {
namespace {

using namespace format;

const Bytef* bytes_of(const char* text) { return reinterpret_cast<const Bytef*>(text); }

// Runs deflate over `length` bytes of `input` with `flush`, appending what it
// makes to the group's deflated bytes. False when zlib fails or might have
// had more to say than DEFLATE_CAPACITY holds.
bool deflate_into(encoder& e, const char* input, tul::size_t length, int flush) {
    e.z.next_in = bytes_of(input);
    e.z.avail_in = length;
    e.z.next_out = e.group + 1 + e.deflated_size;
    e.z.avail_out = DEFLATE_CAPACITY - e.deflated_size;
    const int ret = deflate(&e.z, flush);
    e.deflated_size = DEFLATE_CAPACITY - e.z.avail_out;
    const int expected = flush == Z_FINISH ? Z_STREAM_END : Z_OK;
    return ret == expected && e.z.avail_in == 0 && e.z.avail_out != 0;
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

// How many bytes from `from` (at most LINE_PAYLOAD_LIMIT, at least one) go
// into one output line: as many as leave two byte values, neither 00 nor 0A,
// unused in them. `unused` is left telling which values those bytes do not
// use.
tul::size_t chunk_length(const unsigned char* bytes, tul::size_t from, tul::size_t size, bool (&unused)[256]) {
    for (bool& u : unused) u = true;
    tul::size_t distinct = 0;
    tul::size_t n = 0;
    for (; from + n < size && n < LINE_PAYLOAD_LIMIT; ++n) {
        const unsigned char b = bytes[from + n];
        if (b == 0x00 || b == '\n' || !unused[b]) continue;
        if (distinct == CODING_VALUES - 2) break;
        unused[b] = false;
        ++distinct;
    }
    return n;
}

// The two smallest byte values that `unused` marks, other than 00 and 0A.
void coding_values(const bool (&unused)[256], unsigned char& low, unsigned char& high) {
    unsigned char found[2] = {};
    int count = 0;
    for (int v = 1; v < 256 && count < 2; ++v)
        if (v != '\n' && unused[v]) found[count++] = static_cast<unsigned char>(v);
    low = found[0];
    high = found[1];
}

// Writes one output line of `n` bytes from `bytes`: the stand-ins for 00 and
// 0A (in falling order when the group goes on in the next line), the bytes
// with 00 and 0A replaced by them, a newline. Returns the bytes written.
tul::size_t write_line(const unsigned char* bytes, tul::size_t n, bool continues, const bool (&unused)[256],
                       char* out) {
    unsigned char low = 0;
    unsigned char high = 0;
    coding_values(unused, low, high);
    const unsigned char zero = continues ? high : low;
    const unsigned char newline = continues ? low : high;
    tul::size_t w = 0;
    out[w++] = static_cast<char>(zero);
    out[w++] = static_cast<char>(newline);
    for (tul::size_t i = 0; i < n; ++i) {
        const unsigned char b = bytes[i];
        out[w++] = static_cast<char>(b == 0x00 ? zero : b == '\n' ? newline : b);
    }
    out[w++] = '\n';
    return w;
}

// Cuts the `size` bytes of a group into output lines at `out`. Returns the
// bytes written.
tul::size_t write_group(const unsigned char* group, tul::size_t size, char* out) {
    tul::size_t written = 0;
    bool unused[256];
    for (tul::size_t from = 0; from < size;) {
        const tul::size_t n = chunk_length(group, from, size, unused);
        written += write_line(group + from, n, from + n < size, unused, out + written);
        from += n;
    }
    return written;
}

// Before the first group, the line that tells the reader which coding follows.
tul::size_t write_format_line(encoder& e, char* out) {
    if (e.started) return 0;
    e.started = true;
    tul::memcpy(out, FORMAT_LINE, sizeof FORMAT_LINE);
    return sizeof FORMAT_LINE;
}

// The group's check byte, then its `size` data bytes, at `out`, behind the
// format line when it is the first. Returns the bytes written.
tul::size_t write_data(encoder& e, tul::size_t size, char* out) {
    const tul::size_t head = write_format_line(e, out);
    e.group[0] = check_byte(e.check);
    return head + write_group(e.group, 1 + size, out + head);
}

// Flushes the group's text with a sync flush and writes the group at `out`.
// Returns the bytes written, or 0 when zlib failed.
tul::size_t flush_into(encoder& e, char* out) {
    if (!deflate_into(e, "", 0, Z_SYNC_FLUSH)) return 0;
    tul::size_t size = e.deflated_size;
    e.deflated_size = 0;
    e.held = 0;
    constexpr tul::size_t tail = sizeof SYNC_TAIL;
    const unsigned char* data = e.group + 1;
    if (size < tail || tul::memcmp(data + size - tail, SYNC_TAIL, tail) != 0) return 0;
    size = drop_trailing_zeros(data, size - tail);
    if (size == 0) return 0;
    return write_data(e, size, out);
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

bool add_line(encoder& e, const char* line, tul::size_t length) {
    if (length > LINE_LIMIT || e.held + length + 1 > GROUP_LIMIT) return false;
    e.check = crc32(e.check, bytes_of(line), length);
    e.check = crc32(e.check, bytes_of("\n"), 1);
    e.held += length + 1;
    return deflate_into(e, line, length, Z_NO_FLUSH) && deflate_into(e, "\n", 1, Z_NO_FLUSH);
}

bool group_pending(const encoder& e) { return e.held > 0; }

bool group_full(const encoder& e) { return e.held + LINE_LIMIT + 1 > GROUP_LIMIT; }

tul::size_t send_group(encoder& e, char (&out)[OUTPUT_CAPACITY]) {
    if (e.held == 0) return 0;
    return flush_into(e, out);
}

tul::size_t encode_end(encoder& e, char (&out)[OUTPUT_CAPACITY]) {
    tul::size_t written = 0;
    if (e.held > 0) {
        written = flush_into(e, out);
        if (written == 0) return 0;
    }
    // Every line was flushed, so this is a final block holding nothing.
    if (!deflate_into(e, "", 0, Z_FINISH)) return 0;
    const tul::size_t size = drop_trailing_zeros(e.group + 1, e.deflated_size);
    e.deflated_size = 0;
    if (size == 0) return 0;
    return written + write_data(e, size, out + written);
}

void release(encoder* e) {
    if (e == nullptr) return;
    deflateEnd(&e->z);
    zlib_free(nullptr, e);
}

}  // namespace compressed_stream
