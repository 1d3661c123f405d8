#include "stage/stage.h"

#include "bulk.h"
#include "scan.h"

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
    unsigned int lines = 0;
    for (;;) {
        if (before_read != nullptr) before_read();
        const int ret = tul::read_until(read_fd, buf, LINE_LIMIT, NEWLINE);
        if (ret == -1) return {STATUS_READ_FAILED, lines};
        // What a zero-filled buffer gives: the bytes stored, then a NUL.
        // Bytes after it, left from a longer line, are never looked at.
        buf[ret] = '\0';
        ++lines;
        if (ret == 0) continue;
        if (buf[0] == '\0') return {STATUS_ENDED, lines};
        handle(buf, tul::strlen(buf), lines);
    }
}

void end_stream(int write_fd, int status) {
    tul::transmit_all(write_fd, tul::wire::END_OF_STREAM.data(), tul::wire::END_OF_STREAM.size());
    tul::_terminate(static_cast<unsigned int>(status));
}

// Trying every offset in turn would compare the pattern's first byte at each;
// finding that byte a word at a time skips the offsets where it is not, and
// those are exactly the offsets where the comparison would fail at once, so
// the answer is the same.
bool occurs(const char* pattern, const char* buffer, tul::size_t size) {
    const tul::size_t length = tul::strlen(pattern);
    if (length == 0) return true;
    if (length > size) return false;
    const char* last_start = buffer + (size - length);
    for (const char* at = buffer; at <= last_start; ++at) {
        at = scan::find_byte(at, last_start + 1, pattern[0]);
        if (at == nullptr) return false;
        if (tul::memcmp(at, pattern, length) == 0) return true;
    }
    return false;
}

// Where this departs from trying every offset: after a failed comparison the
// pattern moves on by as much as the byte under its last position allows.
// That byte must line up with the same byte of the pattern for a match, and
// shift_ gives the least move that brings an equal byte of the pattern (not
// its last) under it, or the whole length when there is none; every offset
// passed over would put a different byte there, so none can match, and the
// first match found is the leftmost.
pattern_finder::pattern_finder(const char* pattern) : pattern_(pattern), length_(tul::strlen(pattern)) {
    for (std::uint16_t& s : shift_) s = static_cast<std::uint16_t>(length_);
    for (tul::size_t i = 0; i + 1 < length_; ++i)
        shift_[static_cast<unsigned char>(pattern[i])] = static_cast<std::uint16_t>(length_ - 1 - i);
}

const char* pattern_finder::find(const char* from, const char* to) const {
    if (length_ == 0) return from;
    if (to - from < static_cast<std::ptrdiff_t>(length_)) return nullptr;
    if (length_ == 1) return scan::find_byte(from, to, pattern_[0]);
    const char last = pattern_[length_ - 1];
    const char* final_start = to - length_;
    for (const char* at = from; at <= final_start;) {
        const char under = at[length_ - 1];
        if (under == last && tul::memcmp(at, pattern_, length_ - 1) == 0) return at;
        at += shift_[static_cast<unsigned char>(under)];
    }
    return nullptr;
}

int filter_lines(int read_fd, int write_fd, const char* pattern, keep what, line_handler handle) {
    if (pattern[0] == '\0' || !bulk::lent(read_fd)) return read_lines(read_fd, handle).status;
    return bulk::filter_lines(read_fd, write_fd, pattern, what);
}

}  // namespace stage
