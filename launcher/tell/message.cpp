/*
 * Writes messages on descriptor 2 and keeps count of the line drawn in place there, so that a
 * message can blank it first; giving up writes there too, or on the descriptor set by
 * give_up_through, and then quits.
 */
#include "tell/message.h"

#include "platform/system.h"
#include "tell/status.h"

#include <algorithm>
#include <cstring>

namespace launcher {

namespace {

// The width of the line drawn in place on descriptor 2; 0: none.
std::size_t drawn_width = 0;

void write_error(const std::string& text) { sys::write_all(2, text.data(), text.size()); }

}  // namespace

void say(const std::string& text) {
    wipe_in_place();
    write_error(text);
}

void draw_in_place(const std::string& line) {
    std::string text = "\r" + line;
    // Blanks cover what a longer line left behind: after one of 20 bytes, a line of 15 gets 5
    // spaces.
    if (line.size() < drawn_width) text += std::string(drawn_width - line.size(), ' ');
    write_error(text);
    drawn_width = std::max(drawn_width, line.size());
}

void wipe_in_place() {
    if (drawn_width == 0) return;
    write_error("\r" + std::string(drawn_width, ' ') + "\r");
    drawn_width = 0;
}

// Where a helping process gives up, or -1 in pipeline-host itself.
int give_up_fd = -1;

void give_up(const std::string& text) {
    if (give_up_fd >= 0) {
        const std::string line = std::string(GAVE_UP) + text + "\n";
        sys::write_all(give_up_fd, line.data(), line.size());
    } else {
        say("pipeline-host: " + text + "\n");
    }
    sys::quit(static_cast<int>(host_status::host_failure));
}

void give_up_through(int fd) { give_up_fd = fd; }

void fail(const std::string& what, int error) { give_up(what + ": " + std::strerror(error)); }

}  // namespace launcher
