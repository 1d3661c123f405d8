// compress: one zstd frame over the whole line stream, so that text which
// repeats earlier text shrinks. The lines that are waiting on the input are
// compressed together and leave as one group of output lines (the format is
// in docs/compressed-stream.md) as soon as the input pauses, so a reader
// downstream sees each line as soon as it is typed, while lines that come in
// bulk share their group's costs.
#include <compressed_stream/compressed_stream.h>
#include <stage/stage.h>

namespace compress {

// zstd refused to start or to compress; never expected, since every size it
// is given is fixed.
constexpr int STATUS_COMPRESSOR_FAILED = tul::wire::compress_status::COMPRESSOR_FAILED;

// The pair's descriptors, set before anything is read or written.
int read_fd = -1;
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

// Whether a byte of the input can be had without waiting. A descriptor
// that fdwait cannot watch counts as never ready, so every line is sent.
bool input_ready() {
    if (read_fd < 0 || read_fd >= tul::fdset::MAX_FDS) return false;
    tul::fdset wanted{};
    wanted.bits[read_fd / 32] = 1u << (read_fd % 32);
    const tul::timeval now{0, 0};
    int ready = 0;
    return tul::fdwait(read_fd + 1, &wanted, nullptr, &now, &ready) == 0 && ready > 0;
}

// Before every read that might wait: the group leaves once nothing more can
// be read without waiting.
void send_group_when_due() {
    if (!compressed_stream::group_pending(*stream) || input_ready()) return;
    send(compressed_stream::send_group(*stream, output));
}

// A group with no room for another line leaves first.
void compress_line(const char* line, tul::size_t length, unsigned int /*number*/) {
    if (compressed_stream::group_full(*stream)) send(compressed_stream::send_group(*stream, output));
    if (!compressed_stream::add_line(*stream, line, length)) fail();
}

// However the input ended, the stream gets what is still held and its end
// group, then the marker.
[[noreturn]] void exit(int status) {
    send(compressed_stream::encode_end(*stream, output));
    stage::end_stream(write_fd, status);
}

int main() {
    const stage::descriptor_pair wiring = stage::wire_up<tul::wire::COMPRESS>();
    write_fd = wiring.write_fd;
    read_fd = wiring.read_fd;
    stream = compressed_stream::start_encoder();
    if (stream == nullptr) fail();
    exit(stage::read_lines(read_fd, compress_line, send_group_when_due).status);
}

}  // namespace compress

int main() { return compress::main(); }
