// compress: one deflate stream over the whole line stream, so that text
// which repeats earlier text shrinks. Every input line leaves at once as one
// or more output lines of its own (the format is in docs/compressed-stream.md),
// so a reader downstream sees each line as soon as it is typed.
#include <compressed_stream/compressed_stream.h>
#include <stage/stage.h>

namespace compress {

constexpr int SERVICE_INDEX = 3;

// zlib refused to start or to compress; never expected, since every size it
// is given is fixed.
constexpr int STATUS_COMPRESSOR_FAILED = 6;

// First the control channel; once the pair is read, the line input.
int read_fd = stage::channel_fd(SERVICE_INDEX);
// Replaced by the pair's write descriptor before anything is written.
int write_fd = stage::channel_fd(SERVICE_INDEX);

compressed_stream::encoder* stream = nullptr;
char output[compressed_stream::OUTPUT_CAPACITY];

void setup() {
    const stage::descriptor_pair wiring = stage::receive_pair(read_fd);
    write_fd = wiring.write_fd;
    read_fd = wiring.read_fd;
}

[[noreturn]] void fail() {
    tul::printf(2, "compress: the compressor failed\n");
    stage::end_stream(write_fd, STATUS_COMPRESSOR_FAILED);
}

void send(tul::size_t size) {
    if (size == 0) fail();
    tul::transmit_all(write_fd, output, size);
}

void compress_line(const char* line, tul::size_t length) {
    send(compressed_stream::encode_line(*stream, line, length, output));
}

// However the input ended, the stream gets its end group, then the marker.
[[noreturn]] void exit(int status) {
    send(compressed_stream::encode_end(*stream, output));
    stage::end_stream(write_fd, status);
}

int main() {
    setup();
    stage::wait_after_wiring();
    stream = compressed_stream::start_encoder();
    if (stream == nullptr) fail();
    exit(stage::read_lines(read_fd, compress_line));
}

}  // namespace compress

int main() { return compress::main(); }
