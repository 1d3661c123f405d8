#include "input_end.h"

#include "system.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace launcher {

input_end_report::input_end_report() {
    const sys::pipe_ends p = open_pipe();
    read_ = p.read;
    write_ = p.write;
    for (own_ends& e : ends_) e.input_end = write_;
}

void input_end_report::started() {
    sys::close_fd(write_);
    write_ = -1;
}

bool input_end_report::input_ended() {
    // What the pipe holds is read without waiting for writers that might be
    // left: only the last byte counts.
    bool known = false;
    std::uint64_t waiting = 0;
    if (sys::bytes_waiting(read_, known, waiting) != 0 || !known) return false;
    char last = 0;
    std::array<char, 64> bytes{};
    while (waiting > 0) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(waiting, bytes.size()));
        if (sys::read_some(read_, bytes.data(), want, got) != 0 || got == 0) return false;
        last = bytes[got - 1];
        waiting -= got;
    }
    return last == tul::wire::INPUT_ENDED_MARK;
}

}  // namespace launcher
