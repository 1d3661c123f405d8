// The writing side: one zstd frame over the text, lines and newlines; each
// group is flushed and sent as output lines with stand-ins.
#include "checksum.h"
#include "format.h"

namespace compressed_stream {
namespace {

using namespace format;

static_assert(ZSTD_COMPRESSBOUND(GROUP_LIMIT) + ZSTD_FRAMEHEADERSIZE_MAX <= DATA_CAPACITY,
              "a group's data, frame header included, fits its buffer");

// Runs zstd over `length` bytes of `input` with `directive`, putting what it
// makes behind the group's check byte. Returns the data bytes, or 0 when
// zstd fails or did not finish (never expected: DATA_CAPACITY holds the
// worst case).
tul::size_t compress_into(encoder& e, const char* input, tul::size_t length, ZSTD_EndDirective directive) {
    ZSTD_inBuffer in = {input, length, 0};
    ZSTD_outBuffer out = {e.group + 1, DATA_CAPACITY, 0};
    const std::size_t left = ZSTD_compressStream2(e.z, &out, &in, directive);
    if (ZSTD_isError(left) || left != 0 || in.pos != length) return 0;
    return out.pos;
}

bool set(encoder& e, ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(e.z, parameter, value));
}

// The settings of the stream. zstd takes its tables and window when the
// frame begins, with the first group's flush, which the first group's text
// alone never sizes: the frame's header gives no content size, and a group
// that leaves before the input ends may be followed by any amount more.
bool configure(encoder& e) {
    return set(e, ZSTD_c_compressionLevel, LEVEL) && set(e, ZSTD_c_windowLog, WINDOW_LOG) &&
           set(e, ZSTD_c_enableLongDistanceMatching, ZSTD_ps_enable) &&
           set(e, ZSTD_c_ldmMinMatch, LONG_MATCH_MINIMUM) && set(e, ZSTD_c_checksumFlag, 0);
}

// The input ended before its first group left, so all of it is known: the
// tables and the window are sized to it, as for an input of that size, and
// the long-distance search, which needs more text than a group's, is off.
// Only here: a big input's first group leaves before its end. The frame is
// then begun with nothing, as the first group's flush begins it otherwise:
// an end as zstd's first call would give the header a content size.
bool begin_sized_to_input(encoder& e) {
    const auto size = static_cast<int>(e.held > 0 ? e.held : 1);
    if (!set(e, ZSTD_c_srcSizeHint, size) || !set(e, ZSTD_c_enableLongDistanceMatching, ZSTD_ps_disable))
        return false;
    ZSTD_inBuffer in = {"", 0, 0};
    ZSTD_outBuffer out = {e.group + 1, DATA_CAPACITY, 0};
    return !ZSTD_isError(ZSTD_compressStream2(e.z, &out, &in, ZSTD_e_continue)) && out.pos == 0;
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
    tul::memcpy(out, FORMAT_LINE.data(), FORMAT_LINE.size());
    out[FORMAT_LINE.size()] = '\n';
    return FORMAT_LINE.size() + 1;
}

// The group's check byte, then its `size` data bytes, at `out`, behind the
// format line when it is the first. Returns the bytes written.
tul::size_t write_data(encoder& e, tul::size_t size, char* out) {
    const tul::size_t head = write_format_line(e, out);
    e.group[0] = check_byte(e.check);
    return head + write_group(e.group, 1 + size, out + head);
}

// Compresses the group's text with a flush and writes the group at `out`.
// Returns the bytes written, or 0 when zstd failed.
tul::size_t flush_into(encoder& e, char* out) {
    e.check = checksum::crc32(e.check, reinterpret_cast<const unsigned char*>(e.text), e.held);
    const tul::size_t size = compress_into(e, e.text, e.held, ZSTD_e_flush);
    e.held = 0;
    if (size == 0) return 0;
    return write_data(e, size, out);
}

}  // namespace

encoder* start_encoder() {
    auto* e = static_cast<encoder*>(zstd_alloc(nullptr, sizeof(encoder)));
    tul::memset(e, 0, sizeof(encoder));
    e->check = checksum::crc32(0, nullptr, 0);
    e->z = ZSTD_createCCtx_advanced(ZSTD_MEMORY);
    if (e->z != nullptr && configure(*e)) return e;
    release(e);
    return nullptr;
}

bool add_line(encoder& e, const char* line, tul::size_t length) {
    if (length > LINE_LIMIT || e.held + length + 1 > GROUP_LIMIT) return false;
    tul::memcpy(e.text + e.held, line, length);
    e.text[e.held + length] = '\n';
    e.held += length + 1;
    return true;
}

bool group_pending(const encoder& e) { return e.held > 0; }

bool group_full(const encoder& e) { return e.held + LINE_LIMIT + 1 > GROUP_LIMIT; }

tul::size_t send_group(encoder& e, char (&out)[OUTPUT_CAPACITY]) {
    if (e.held == 0) return 0;
    return flush_into(e, out);
}

tul::size_t encode_end(encoder& e, char (&out)[OUTPUT_CAPACITY]) {
    if (!e.started && !begin_sized_to_input(e)) return 0;
    tul::size_t written = 0;
    if (e.held > 0) {
        written = flush_into(e, out);
        if (written == 0) return 0;
    }
    // Every line was flushed, so this is the frame's last block, empty.
    const tul::size_t size = compress_into(e, "", 0, ZSTD_e_end);
    if (size == 0) return 0;
    return written + write_data(e, size, out + written);
}

void release(encoder* e) {
    if (e == nullptr) return;
    ZSTD_freeCCtx(e->z);
    zstd_free(nullptr, e);
}

}  // namespace compressed_stream
