// contains: passes on every line that contains the configured pattern and
// drops every line that does not; the counterpart of lacks.
#include <stage/stage.h>

namespace contains {

constexpr int SERVICE_INDEX = 0;

// First the control channel; once the pair is read, the line input.
int read_fd = stage::channel_fd(SERVICE_INDEX);
// Replaced by the pair's write descriptor before anything is written.
int write_fd = stage::channel_fd(SERVICE_INDEX);
char pattern[stage::LINE_SIZE];

void setup() {
    const stage::descriptor_pair wiring = stage::receive_pair(read_fd);
    write_fd = wiring.write_fd;
    read_fd = wiring.read_fd;
}

// Writes the end-of-stream marker and ends the process with `status`.
[[noreturn]] void exit(int status) { stage::end_stream(write_fd, status); }

void pass_if_found(const char* line, tul::size_t length) {
    if (stage::occurs(pattern, line, length)) tul::printf(write_fd, "%s\n", line);
}

int main() {
    stage::receive_config(read_fd, pattern);
    setup();
    stage::wait_after_wiring();
    exit(stage::read_lines(read_fd, pass_if_found));
}

}  // namespace contains

int main() { return contains::main(); }
