// compress: one deflate stream over the whole line stream, so that text
// which repeats earlier text shrinks. Every input line leaves at once as one
// or more output lines of its own (the format is in docs/compressed-stream.md),
// so a reader downstream sees each line as soon as it is typed.
#include <compressed_stream/compressed_stream.h>
#include <stage/stage.h>

namespace compress {

// zlib refused to start or to compress; never expected, since every size it
// is given is fixed.
constexpr int STATUS_COMPRESSOR_FAILED = tul::wire::compress_status::COMPRESSOR_FAILED;

// The pair's write descriptor, set before anything is written.
int write_fd = -1;

compressed_stream::encoder* stream = nullptr;
char output[compressed_stream::OUTPUT_CAPACITY];

[[noreturn]] void fail() {
    tul::printf(2, "compress: the compressor failed\n");
    stage::end_stream(write_fd, STATUS_COMPRESSOR_FAILED);
}

void send(tul::size_t size) {
    if (size == 0) fail();
    tul::transmit_all(write_fd, output, size);
}

void compress_line(const char* line, tul::size_t length, unsigned int /*number*/) {
    send(compressed_stream::encode_line(*stream, line, length, output));
}

// However the input ended, the stream gets its end group, then the marker.
[[noreturn]] void exit(int status) {
    send(compressed_stream::encode_end(*stream, output));
    stage::end_stream(write_fd, status);
}

int main() {
    const stage::descriptor_pair wiring = stage::wire_up<tul::wire::COMPRESS>();
    write_fd = wiring.write_fd;
    stream = compressed_stream::start_encoder();
    if (stream == nullptr) fail();
    exit(stage::read_lines(wiring.read_fd, compress_line).status);
}

}  // namespace compress

int main() { return compress::main(); }
