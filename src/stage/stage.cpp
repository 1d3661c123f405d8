#include "stage/stage.h"

#include "bulk.h"

#include <string_view>
#include <tul/lines.h>

namespace stage {

void receive_config(int channel, char (&config)[LINE_SIZE]) {
    tul::memset(config, 0, LINE_SIZE);
    tul::read_until(channel, config, LINE_LIMIT, NEWLINE);
}

descriptor_pair receive_pair(int channel) {
    descriptor_pair wiring{};
    tul::receive_all(channel, &wiring.write_fd, sizeof wiring.write_fd);
    tul::receive_all(channel, &wiring.read_fd, sizeof wiring.read_fd);
    // The manager puts STOP_FD in both halves; the write half decides.
    if (wiring.write_fd == STOP_FD) tul::_terminate(STATUS_ENDED);
    return wiring;
}

void receive_pair(std::int32_t& read_fd, std::int32_t& write_fd) {
    const descriptor_pair wiring = receive_pair(read_fd);
    write_fd = wiring.write_fd;
    read_fd = wiring.read_fd;
}

void wait_after_wiring() { tul::sleep(WIRING_WAIT_SECONDS); }

namespace {

descriptor_pair pair_then_wait(int channel) {
    const descriptor_pair wiring = receive_pair(channel);
    wait_after_wiring();
    return wiring;
}

}  // namespace

descriptor_pair wire_up(int id, char (&config)[LINE_SIZE]) {
    const int channel = tul::wire::channel_read_fd(id);
    if (tul::wire::takes_config(id)) receive_config(channel, config);
    return pair_then_wait(channel);
}

descriptor_pair wire_up(int id) {
    // Filled only if the entry takes a configuration, which is then dropped.
    char unused[LINE_SIZE];
    return wire_up(id, unused);
}

stream_end read_lines(int read_fd, line_handler handle, before_read_hook before_read) {
    if (bulk::lent(read_fd)) return bulk::read_lines(read_fd, handle, before_read);
    char buf[LINE_SIZE];
    unsigned int count = 0;
    for (;;) {
        if (before_read != nullptr) before_read();
        const int ret = tul::read_until(read_fd, buf, LINE_LIMIT, NEWLINE);
        if (ret == -1) return {STATUS_READ_FAILED, count};
        // The loop as first written zero-filled the whole buffer before each
        // read; a line is read up to its first NUL, so the one NUL after the
        // bytes stored gives the same line, and the same output, at a cost
        // that does not grow with the buffer. Bytes after it, left from a
        // longer line, are never looked at.
        buf[ret] = '\0';
        if (!hand_on(std::string_view(buf, static_cast<tul::size_t>(ret)), ++count, handle))
            return {STATUS_ENDED, count};
    }
}

void end_stream(int write_fd, int status) {
    tul::transmit_all(write_fd, tul::wire::END_OF_STREAM.data(), tul::wire::END_OF_STREAM.size());
    tul::_terminate(static_cast<unsigned int>(status));
}

// The line rules' search (tul/lines.h), the one of every stage, which says
// why it is the C library's.
bool occurs(const char* pattern, const char* buffer, tul::size_t size) {
    return tul::lines::find_text(buffer, buffer + size, pattern, tul::strlen(pattern)) != nullptr;
}

int filter_lines(int read_fd, int write_fd, const char* pattern, keep what, line_handler handle) {
    if (pattern[0] == '\0' || !bulk::lent(read_fd)) return read_lines(read_fd, handle).status;
    return bulk::filter_lines(read_fd, write_fd, pattern, what);
}

}  // namespace stage
