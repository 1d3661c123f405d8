// decompress: gives back exactly the lines that compress took in. Input that
// compress did not make is reported on descriptor 2 with its input line
// number; nothing of it is written, and the stream ends there.
#include <compressed_stream/compressed_stream.h>
#include <stage/stage.h>

namespace decompress {

// The input was not a whole compressed stream as compress writes it: the
// message on descriptor 2 says what and where.
constexpr int STATUS_BAD_INPUT = tul::wire::decompress_status::BAD_INPUT;

// The pair's write descriptor, set before anything is written.
int write_fd = -1;

compressed_stream::decoder* stream = nullptr;

// Writes the end-of-stream marker and ends the process with `status`.
[[noreturn]] void exit(int status) { stage::end_stream(write_fd, status); }

// What a message says of a fault: its words, and for a fault that passes a
// limit, the limit (as the contracts have it) and the words after it.
struct words {
    const char* text;
    unsigned int limit = 0;
    const char* after_limit = nullptr;
};

constexpr auto LINE_LIMIT = static_cast<unsigned int>(tul::wire::LINE_LIMIT);
constexpr auto GROUP_LIMIT = static_cast<unsigned int>(compressed_stream::GROUP_LIMIT);

words describe(compressed_stream::fault problem) {
    using compressed_stream::fault;
    switch (problem) {
        case fault::malformed_escape: return {"malformed escape (not compressed data)"};
        case fault::corrupt_data: return {"corrupt data"};
        case fault::check_mismatch: return {"corrupt data (check byte mismatch)"};
        case fault::zero_byte: return {"data decompresses to a zero byte"};
        case fault::newline_byte: return {"data decompresses to a newline inside a line"};
        case fault::line_too_long: return {"data decompresses to a line longer than", LINE_LIMIT, "bytes"};
        case fault::empty_line: return {"data decompresses to an empty line"};
        case fault::group_too_long: return {"data decompresses to more than", GROUP_LIMIT, "bytes in one group"};
        case fault::empty_group: return {"data decompresses to no line"};
        case fault::data_after_end: return {"data after the end of the compressed stream"};
        case fault::truncated: return {"truncated data (the marker came before the end of the compressed stream)"};
        case fault::cut_short: return {"truncated data (the compressed stream ends inside a line)"};
        case fault::no_decompressor:
        case fault::none: break;
    }
    return {"unknown fault"};
}

// zlib or zstd refused to start at the stream's first line; never expected,
// since their memory comes from tul::malloc, which delivers or ends the
// process.
[[noreturn]] void refuse_to_start() {
    tul::printf(2, "decompress: the decompressor failed to start\n");
    exit(STATUS_BAD_INPUT);
}

// Input that is most likely no compressed stream at all: saying so, and what
// it looks like, helps more than the fault its first line showed.
[[noreturn]] void disown(unsigned int line_number) {
    constexpr const char* NOT_OURS = "decompress: the input is not a stream that compress wrote";
    const char* look = compressed_stream::foreign_look(*stream);
    if (look != nullptr) {
        tul::printf(2, "%s (it looks like %s) at input line %u\n", NOT_OURS, look, line_number);
    } else {
        tul::printf(2, "%s at input line %u\n", NOT_OURS, line_number);
    }
    exit(STATUS_BAD_INPUT);
}

// `line_number` counts input lines, empty ones included: the line a person
// would count to.
[[noreturn]] void reject(compressed_stream::fault problem, unsigned int line_number) {
    if (problem == compressed_stream::fault::no_decompressor) refuse_to_start();
    if (compressed_stream::foreign(*stream)) disown(line_number);
    const words said = describe(problem);
    const char* detail = compressed_stream::detail(*stream);
    if (said.after_limit != nullptr) {
        tul::printf(2, "decompress: %s %u %s at input line %u\n", said.text, said.limit, said.after_limit, line_number);
    } else if (problem == compressed_stream::fault::corrupt_data && detail != nullptr) {
        tul::printf(2, "decompress: %s (%s) at input line %u\n", said.text, detail, line_number);
    } else {
        tul::printf(2, "decompress: %s at input line %u\n", said.text, line_number);
    }
    exit(STATUS_BAD_INPUT);
}

// All lines of a group go out together, as soon as the group has passed
// its checks.
void write_lines() {
    tul::size_t length = 0;
    const char* lines = compressed_stream::decoded_lines(*stream, length);
    tul::transmit_all(write_fd, lines, length);
}

// The line of a fault that a cut line shows, reported once the next line
// tells whether the stream was cut there (the marker) or damaged; 0 for none.
unsigned int held_fault_line = 0;

void decompress_line(const char* text, tul::size_t length, unsigned int number) {
    if (held_fault_line != 0) reject(compressed_stream::problem(*stream), held_fault_line);
    switch (compressed_stream::decode_line(*stream, text, length)) {
        case compressed_stream::step::lines: write_lines(); break;
        case compressed_stream::step::failed:
            if (!compressed_stream::cut_short(*stream)) reject(compressed_stream::problem(*stream), number);
            held_fault_line = number;
            break;
        case compressed_stream::step::more:
        case compressed_stream::step::ended: break;
    }
}

int main() {
    const stage::descriptor_pair wiring = stage::wire_up<tul::wire::DECOMPRESS>();
    write_fd = wiring.write_fd;
    stream = compressed_stream::start_decoder();
    const stage::stream_end end = stage::read_lines(wiring.read_fd, decompress_line);
    if (end.status == stage::STATUS_ENDED) {
        const compressed_stream::fault problem = compressed_stream::finish(*stream);
        if (problem != compressed_stream::fault::none)
            reject(problem, problem == compressed_stream::fault::cut_short ? held_fault_line : end.lines);
    }
    // A fault held for the next line whose read failed is the fault it was.
    if (held_fault_line != 0) reject(compressed_stream::problem(*stream), held_fault_line);
    exit(end.status);
}

}  // namespace decompress

int main() { return decompress::main(); }
