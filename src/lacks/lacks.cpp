// lacks: passes on every line that does not contain the configured pattern
// and drops every line that does.
#include <stage/stage.h>

namespace lacks {

// First the control channel; once the pair is read, the line input.
int read_fd = tul::wire::channel_read_fd(tul::wire::LACKS);
// Replaced by the pair's write descriptor before anything is written.
int write_fd = tul::wire::channel_read_fd(tul::wire::LACKS);
char pattern[stage::LINE_SIZE];

// The configuration line becomes the pattern; a lone newline leaves it empty.
void do_config() { stage::receive_config(read_fd, pattern); }

// Takes the descriptor pair off the control channel; a stop ends the process
// here with status 0 and nothing written.
void setup() { stage::receive_pair(read_fd, write_fd); }

// 1 when the pattern occurs within the first `buffer_size` bytes of
// `buffer`, else 0. `buffer_size` is never negative: it is a line's length.
int search(const char* buffer, int buffer_size) {
    return stage::occurs(pattern, buffer, static_cast<tul::size_t>(buffer_size)) ? 1 : 0;
}

// Writes the end-of-stream marker and ends the process with `i`.
[[noreturn]] void exit(int i) { stage::end_stream(write_fd, i); }

void pass_unless_found(const char* line, tul::size_t length, unsigned int /*number*/) {
    if (search(line, static_cast<int>(length)) != 1) tul::printf(write_fd, "%s\n", line);
}

int main() {
    do_config();
    setup();
    stage::wait_after_wiring();
    exit(stage::filter_lines(read_fd, write_fd, pattern, stage::keep::lines_without, pass_unless_found));
}

}  // namespace lacks

int main() { return lacks::main(); }
