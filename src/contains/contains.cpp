// contains: passes on every line that contains the configured pattern and
// drops every line that does not; the counterpart of lacks.
#include <stage/stage.h>

namespace contains {

char pattern[stage::LINE_SIZE];
// The pair's write descriptor, set before anything is written.
int write_fd = -1;

// Writes the end-of-stream marker and ends the process with `status`.
[[noreturn]] void exit(int status) { stage::end_stream(write_fd, status); }

void pass_if_found(const char* line, tul::size_t length, unsigned int /*number*/) {
    if (stage::occurs(pattern, line, length)) tul::printf(write_fd, "%s\n", line);
}

int main() {
    const stage::descriptor_pair wiring = stage::wire_up<tul::wire::CONTAINS>(pattern);
    write_fd = wiring.write_fd;
    exit(stage::filter_lines(wiring.read_fd, write_fd, pattern, stage::keep::lines_with, pass_if_found));
}

}  // namespace contains

int main() { return contains::main(); }
