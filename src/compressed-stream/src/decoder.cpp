// The reading side: undoes the line coding, hands a group's data to the
// decompressor of the stream's form as its lines arrive, checks that the
// group ends where compress ends one, and lets the group's lines out only
// when every check on them has passed. The form is zstd groups, which
// compress writes and this file decompresses, or one of the retired forms
// (retired_forms.cpp); the stream's first line decides (form_of).
#include "checksum.h"
#include "format.h"
#include "retired_forms.h"

namespace compressed_stream {

namespace {

using namespace format;

step fail(decoder& d, fault problem) {
    d.failed = true;
    d.problem = problem;
    return step::failed;
}

// ---- zstd groups ------------------------------------------------------------------

// The window is the encoder's: a frame that asks for more is refused before
// its memory is taken.
bool start_zstd(coder_state& coder) {
    coder.zstd = {ZSTD_createDCtx_advanced(ZSTD_MEMORY), 0, 0};
    ZSTD_DCtx* context = coder.zstd.context;
    if (context != nullptr && !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, WINDOW_LOG)))
        return true;
    ZSTD_freeDCtx(context);
    return false;
}

// The next frame is read with the same context, window and buffers.
bool restart_zstd(coder_state& coder) {
    zstd_state& z = coder.zstd;
    z.hint = 0;
    z.magic_seen = 0;
    return !ZSTD_isError(ZSTD_DCtx_reset(z.context, ZSTD_reset_session_only));
}

void release_zstd(coder_state& coder) { ZSTD_freeDCtx(coder.zstd.context); }

// Checks the frame's magic number as its bytes go by; false at a byte that
// differs.
bool magic_number_holds(zstd_state& z, const unsigned char* bytes, tul::size_t size) {
    for (tul::size_t i = 0; i < size && z.magic_seen < sizeof ZSTD_MAGIC; ++i, ++z.magic_seen)
        if (bytes[i] != ZSTD_MAGIC[z.magic_seen]) return false;
    return true;
}

// Feeds `size` bytes to zstd, checking the text as it is made, until every
// byte is taken or a fault shows. The frame's end is the stream's: no byte
// may follow it.
fault unpack_bytes(coder_state& coder, decompressed& out, const unsigned char* bytes, tul::size_t size) {
    zstd_state& z = coder.zstd;
    if (!magic_number_holds(z, bytes, size)) return fault::corrupt_data;
    ZSTD_inBuffer in = {bytes, size, 0};
    while (in.pos < in.size) {
        if (out.data_ended) return fault::data_after_end;
        const tul::size_t before = out.made;
        ZSTD_outBuffer buffer = {out.text, sizeof out.text, before};
        const std::size_t taken = in.pos;
        z.hint = ZSTD_decompressStream(z.context, &buffer, &in);
        const fault found = take(out, buffer.pos);
        const bool progress = in.pos != taken || buffer.pos != before;
        if (found != fault::none) return found;
        if (ZSTD_isError(z.hint)) {
            out.detail = ZSTD_getErrorName(z.hint);
            return fault::corrupt_data;
        }
        if (z.hint == 0) out.data_ended = true;
        else if (buffer.pos == buffer.size) return fault::group_too_long;
        else if (!progress) return fault::corrupt_data;
    }
    return fault::none;
}

// A group of zstd data ends where a flush ends: at a block's end, with
// nothing of the next block read, or at the frame's end. It changes nothing,
// but has every form's signature: the retired forms' end of group feeds
// inflate.
// cppcheck-suppress constParameterCallback
fault end_unpacked_group(coder_state& coder, decompressed& out) {
    if (out.data_ended) return fault::none;
    const zstd_state& z = coder.zstd;
    const bool between_blocks =
        ZSTD_nextInputType(z.context) == ZSTDnit_blockHeader && z.hint == ZSTD_BLOCK_HEADER_SIZE;
    return between_blocks ? fault::none : fault::corrupt_data;
}

constexpr stream_form ZSTD_GROUPS = {
    .format_line = FORMAT_LINE,
    .line_data = replace_stand_ins,
    .start = start_zstd,
    .restart = restart_zstd,
    .feed = unpack_bytes,
    .end_group = end_unpacked_group,
    .release = release_zstd,
    .bare_line = false,
};

// The one place that tells the forms apart: the stream's first line is one
// of the format lines, or else a line of the first group of a stream of
// one-line groups.
const stream_form& form_of(std::string_view line) {
    if (line == ZSTD_GROUPS.format_line) return ZSTD_GROUPS;
    if (line == retired::DEFLATE_GROUPS.format_line) return retired::DEFLATE_GROUPS;
    return retired::ONE_LINE_GROUPS;
}
static_assert(tul::wire::begins_compressed_stream(ZSTD_GROUPS.format_line));

// The form of a group's text: lines each ended by a newline, or, where the
// form allows, one line without its newline, which is put back.
fault complete_lines(decoder& d, tul::size_t& length) {
    if (length == 0) return fault::empty_group;
    if (d.out.text[length - 1] == '\n') return fault::none;
    if (d.out.line_start != 0) return fault::newline_byte;  // a newline, but not at the end
    if (!d.form->bare_line) return fault::corrupt_data;
    d.out.text[length++] = '\n';
    return fault::none;
}

// The group's last line has been fed: finish its data, check its text
// against the check byte, and hand the lines out (or the end).
step close_group(decoder& d) {
    d.in_group = false;
    if (d.group_bytes == 0) return fail(d, fault::empty_group);
    const fault found = d.form->end_group(d.coder, d.out);
    if (found != fault::none) return fail(d, found);
    tul::size_t length = d.out.made;
    if (d.out.data_ended) {
        if (length != 0) return fail(d, fault::corrupt_data);
    } else if (const fault form = complete_lines(d, length); form != fault::none) {
        return fail(d, form);
    }
    const std::uint32_t check = checksum::crc32(d.check, reinterpret_cast<const unsigned char*>(d.out.text), length);
    if (check_byte(check) != d.group_check) return fail(d, fault::check_mismatch);
    d.check = check;
    if (d.out.data_ended) {
        d.ended = true;
        return step::ended;
    }
    d.length = length;
    return step::lines;
}

void begin_group(decoder& d, std::uint8_t group_check) {
    d.in_group = true;
    d.group_check = group_check;
    d.group_bytes = 0;
    d.out.made = 0;
    d.out.line_start = 0;
}

// One line of a group, in the stream's form.
step take_group_line(decoder& d, const char* text, tul::size_t length) {
    unsigned char data[LINE_LIMIT];  // written before it is read: no need to clear it per line
    bool continues = false;
    const int size = d.form->line_data(text, length < LINE_LIMIT ? length : LINE_LIMIT, data, continues);
    if (size < 0) return fail(d, fault::malformed_escape);
    int first = 0;
    if (!d.in_group) {
        if (size == 0) return fail(d, fault::empty_group);
        begin_group(d, data[0]);
        first = 1;
    }
    const auto fed = static_cast<tul::size_t>(size - first);
    const fault found = d.form->feed(d.coder, d.out, data + first, fed);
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

// The stream's first line starts the decompressor of the form it tells, and
// is its format line or its first group's first line.
step take_first_line(decoder& d, const char* text, tul::size_t length) {
    const stream_form& form = form_of({text, length});
    if (!form.start(d.coder)) return fail(d, fault::no_decompressor);
    d.form = &form;
    if (!form.format_line.empty()) return step::more;
    const step s = take_group_line(d, text, length);
    if (s == step::failed && undecodable(d.problem)) disown(d, text, length);
    return s;
}

// After an end group, a format line begins the next stream, read as if it
// were the first but that its decompressor, when of the same form, is kept
// with its memory; anything else is data after the stream's end.
step take_next_stream(decoder& d, const char* text, tul::size_t length) {
    if (!tul::wire::begins_compressed_stream({text, length})) return fail(d, fault::data_after_end);
    const stream_form& form = form_of({text, length});
    const bool kept = &form == d.form && form.restart(d.coder);
    if (!kept) d.form->release(d.coder);
    d.ended = false;
    d.check = checksum::crc32(0, nullptr, 0);
    d.out.data_ended = false;
    d.out.detail = nullptr;
    if (kept) return step::more;
    d.form = nullptr;
    return take_first_line(d, text, length);
}

}  // namespace

decoder* start_decoder() {
    auto* d = static_cast<decoder*>(zstd_alloc(nullptr, sizeof(decoder)));
    tul::memset(d, 0, sizeof(decoder));
    d->check = checksum::crc32(0, nullptr, 0);
    return d;
}

step decode_line(decoder& d, const char* text, tul::size_t length) {
    if (d.failed) {
        d.read_on = true;
        return step::failed;
    }
    if (d.ended) return take_next_stream(d, text, length);
    if (d.form == nullptr) return take_first_line(d, text, length);
    return take_group_line(d, text, length);
}

fault finish(decoder& d) {
    if (d.failed && !d.read_on && cut_short(d)) d.problem = fault::cut_short;
    if (!d.failed && !d.ended) fail(d, fault::truncated);
    return d.ended && !d.failed ? fault::none : d.problem;
}

// A cut leaves a line whose stand-ins are no longer the two smallest values
// it leaves unused, or shorter than stand-ins and a byte; or, in the group's
// last line, data that stops inside a block. Input that is no stream at all
// (foreign) is said as such.
bool cut_short(const decoder& d) {
    return d.failed && !d.foreign && (d.problem == fault::malformed_escape || d.problem == fault::corrupt_data);
}

const char* decoded_lines(const decoder& d, tul::size_t& length) {
    length = d.length;
    return d.out.text;
}

fault problem(const decoder& d) { return d.problem; }

const char* detail(const decoder& d) { return d.out.detail; }

bool foreign(const decoder& d) { return d.foreign; }

const char* foreign_look(const decoder& d) { return d.look; }

void release(decoder* d) {
    if (d == nullptr) return;
    if (d->form != nullptr) d->form->release(d->coder);
    zstd_free(nullptr, d);
}

}  // namespace compressed_stream
