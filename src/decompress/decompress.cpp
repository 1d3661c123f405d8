// decompress: listed, wired and stopped like every stage, but its function is
// not built yet. When wired it says so, ends its stream and fails.
#include <stage/stage.h>

namespace decompress {

constexpr int SERVICE_INDEX = 4;

// Ends a wired run: the stage cannot do its work yet.
constexpr int STATUS_NOT_BUILT = 4;

int read_fd = stage::channel_fd(SERVICE_INDEX);
int write_fd = stage::channel_fd(SERVICE_INDEX);

void setup() {
    const stage::descriptor_pair wiring = stage::receive_pair(read_fd);
    write_fd = wiring.write_fd;
    read_fd = wiring.read_fd;
}

// Writes the end-of-stream marker and ends the process with `status`.
[[noreturn]] void exit(int status) { stage::end_stream(write_fd, status); }

int main() {
    setup();
    stage::wait_after_wiring();
    tul::printf(2, "decompress: not built yet\n");
    exit(STATUS_NOT_BUILT);
}

}  // namespace decompress

int main() { return decompress::main(); }
