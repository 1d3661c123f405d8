// decompress, run whole from its main, on three kinds of line stream:
// - arbitrary lines: it must end as documented (0 at a complete stream, 4
//   when its input fails, 6 with one message on descriptor 2 for input that
//   compress did not make, 3 when its output fails), write only whole lines
//   of at most 1023 bytes with no zero byte and the marker last, and read
//   nothing past the marker line;
// - what compress, also run whole, made of arbitrary lines: decompress must
//   give back exactly the lines that compress took in, with status 0;
// - the same with bytes of compress's output changed: decompress must still
//   end as documented.
// After every run the programs' coders are released, and every page must be
// back with the host.
//
// compress sends a group whenever its input pauses: the input chooses where,
// after every n-th line or never, so groups of one line, of several and of
// all lines at once all come up.
//
// Input: a byte choosing the kind, one the size of writes, for compress's
// runs one choosing the pauses, for changed streams a count and that many
// changes (position, kind, byte), then the lines.
#include "fuzz.h"

#include <compressed_stream/compressed_stream.h>

#include <optional>
#include <tul/wire.h>
#include <vector>

// The programs' own mains, renamed in the fuzz build, and the state that a
// fresh process would start with.
int compress_program();
int decompress_program();

namespace compress {
extern compressed_stream::encoder* stream;
}  // namespace compress
namespace decompress {
extern compressed_stream::decoder* stream;
extern unsigned int held_fault_line;
}  // namespace decompress

namespace {

namespace seam = tul::fuzz_seam;

constexpr int COMPRESS_CHANNEL = tul::wire::channel_read_fd(tul::wire::COMPRESS);
constexpr int DECOMPRESS_CHANNEL = tul::wire::channel_read_fd(tul::wire::DECOMPRESS);
using tul::wire::LINE_LIMIT;
const std::string MARKER(tul::wire::END_OF_STREAM.data(), tul::wire::END_OF_STREAM.size());

std::string pair_to_output(int channel) {
    std::string s;
    for (const std::int32_t v : {1, channel})
        for (int i = 0; i < 4; ++i) s += static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
    return s;
}

struct run_result {
    fuzz::ending end;
    std::string out;
    std::string err;
    std::size_t left;  // channel bytes not read
};

// A pause of compress's input after every `every`-th line (none for 0).
void pause_lines(const std::string& input, std::size_t every) {
    if (every == 0) return;
    std::size_t seen = 0;
    for (std::size_t at = input.find('\n'); at != std::string::npos; at = input.find('\n', at + 1))
        if (++seen % every == 0) seam::pause_at(COMPRESS_CHANNEL, at + 1);
}

// Room for the coders' memory: compress takes about 41 MiB for zstd with a
// group that leaves before the input ends (far less when none does),
// decompress about 33 MiB at such a stream's frame header; both stay within
// 64 MiB.
constexpr std::size_t CODER_PAGE_BUDGET = 16384;  // 64 MiB

run_result run_compress(const std::string& lines, std::size_t chunk, std::size_t pause_every) {
    seam::reset();
    seam::set_page_budget(CODER_PAGE_BUDGET);
    seam::set_write_chunk(chunk);
    const std::string input = pair_to_output(COMPRESS_CHANNEL) + lines;
    seam::set_input(COMPRESS_CHANNEL, input);
    pause_lines(input, pause_every);
    compress::stream = nullptr;
    const fuzz::ending end = fuzz::run([] { compress_program(); });
    compressed_stream::release(compress::stream);
    compress::stream = nullptr;
    return {end, seam::output(1), seam::output(2), seam::input_left(COMPRESS_CHANNEL)};
}

run_result run_decompress(const std::string& lines, std::size_t chunk) {
    seam::reset();
    seam::set_page_budget(CODER_PAGE_BUDGET);
    seam::set_write_chunk(chunk);
    seam::set_input(DECOMPRESS_CHANNEL, pair_to_output(DECOMPRESS_CHANNEL) + lines);
    decompress::stream = nullptr;
    decompress::held_fault_line = 0;
    const fuzz::ending end = fuzz::run([] { decompress_program(); });
    compressed_stream::release(decompress::stream);
    decompress::stream = nullptr;
    return {end, seam::output(1), seam::output(2), seam::input_left(DECOMPRESS_CHANNEL)};
}

// The lines of a line stream as a stage reads them: up to the marker line, a
// failed read or the end. `consumed` is where reading stopped.
struct stream_lines {
    std::vector<std::string> kept;  // non-empty lines, each up to its first zero byte
    bool marker = false;
    std::size_t consumed = 0;
};

stream_lines read_stream(const std::string& bytes) {
    stream_lines r;
    std::size_t pos = 0;
    std::string stored;
    for (;;) {
        stored.clear();
        bool ended_line = false;
        while (pos < bytes.size()) {
            const char ch = bytes[pos++];
            if (ch == '\n') {
                ended_line = true;
                break;
            }
            if (stored.size() >= LINE_LIMIT) break;
            stored += ch;
        }
        if (!ended_line) break;
        if (stored.empty()) continue;
        if (stored[0] == '\0') {
            r.marker = true;
            break;
        }
        r.kept.push_back(std::string(stored.c_str()));
    }
    r.consumed = pos;
    return r;
}

// What every stage's output must be: whole lines of at most LINE_LIMIT bytes
// without a zero byte, then the marker.
void check_line_stream(const std::string& out, const char* who) {
    fuzz::expect(out.size() >= 2 && out.compare(out.size() - 2, 2, MARKER) == 0, who);
    std::size_t start = 0;
    const std::size_t end = out.size() - 2;
    while (start < end) {
        const std::size_t newline = out.find('\n', start);
        fuzz::expect(newline != std::string::npos && newline < end, who);
        fuzz::expect(newline > start && newline - start <= LINE_LIMIT, who);
        fuzz::expect(out.find('\0', start) >= newline, who);
        start = newline + 1;
    }
}

// How decompress may end on input it did not choose.
void check_any_decompress(const run_result& r, const std::string& input) {
    fuzz::expect(r.end.terminated, "decompress returned from main");
    const stream_lines seen = read_stream(input);
    const std::size_t consumed = input.size() - r.left;
    fuzz::expect(consumed <= seen.consumed, "decompress read past the marker line");
    check_line_stream(r.out, "decompress wrote something that is no line stream");
    switch (r.end.status) {
    case 0:
        fuzz::expect(seen.marker && consumed == seen.consumed, "decompress ended well before the marker line");
        fuzz::expect(r.err.empty(), "decompress reported something and ended well");
        break;
    case 4:
        fuzz::expect(!seen.marker && consumed == seen.consumed, "decompress gave up reading too early");
        fuzz::expect(r.err.empty(), "decompress reported a failed read");
        break;
    case 6:
        fuzz::expect(r.err.starts_with("decompress: ") && r.err.find(" at input line ") != std::string::npos &&
                         r.err.find('\n') == r.err.size() - 1,
                     "decompress reported bad input wrongly");
        break;
    default: fuzz::finding("decompress ended with an undocumented status");
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + '\n';
    return s;
}

// Changes bytes of a compressed stream before its marker as the input says.
std::string changed(fuzz::input& in, std::string bytes) {
    const std::size_t changes = 1 + in.byte() % 4;
    for (std::size_t k = 0; k < changes && bytes.size() > 2; ++k) {
        const std::size_t at = in.number(0xFFFF) % (bytes.size() - 2);
        const char value = static_cast<char>(in.byte());
        switch (in.byte() % 4) {
        case 0: bytes.erase(at, 1); break;
        case 1: bytes.insert(at, 1, value); break;
        case 2: bytes.resize(at); break;  // cut, marker and all
        default: bytes[at] = value; break;
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const std::uint8_t kind = in.byte() % 3;
    const std::size_t chunk = in.byte() % 4 == 0 ? 1 + in.byte() % 7 : SIZE_MAX;

    if (kind == 0) {
        const std::string input = in.rest();
        check_any_decompress(run_decompress(input, chunk), input);
    } else {
        const std::size_t pause_every = in.byte() % 6;
        std::optional<fuzz::input> changes;
        if (kind == 2) changes = in;
        if (kind == 2) in.bytes(1 + 4 * 4);  // the changes' bytes, read from `changes`
        const std::string lines = in.rest() + MARKER;
        const run_result packed = run_compress(lines, chunk, pause_every);
        const stream_lines typed = read_stream(lines);
        fuzz::expect(packed.end.terminated && packed.end.status == (typed.marker ? 0u : 4u),
                     "compress ended with the wrong status");
        fuzz::expect(packed.err.empty(), "compress reported something");
        check_line_stream(packed.out, "compress wrote something that is no line stream");
        if (kind == 1) {
            const run_result unpacked = run_decompress(packed.out, chunk);
            fuzz::expect(unpacked.end.terminated && unpacked.end.status == 0, "decompress refused compress's output");
            fuzz::expect(unpacked.out == joined(typed.kept) + MARKER, "decompress did not give back the lines");
            fuzz::expect(unpacked.left == 0, "decompress left compress's output unread");
        } else {
            const std::string input = changed(*changes, packed.out);
            check_any_decompress(run_decompress(input, chunk), input);
        }
    }
    fuzz::expect(seam::live_pages() == 0, "released coders left pages with the host");
    return 0;
}
