#include "stage/stage.h"

#include "bulk.h"
#include "scan.h"

#include <array>
#include <string_view>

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
        // The loop as first written zero-filled the whole buffer before each
        // read; a line is read up to its first NUL, so the one NUL after the
        // bytes stored gives the same line, and the same output, at a cost
        // that does not grow with the buffer. Bytes after it, left from a
        // longer line, are never looked at.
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

namespace {

// Bytes of text, the commonest first: a scan for a byte further on, or not
// here at all, stops at fewer places that turn out not to match.
constexpr std::string_view COMMON_BYTES = " etaoinsrhldcumfpgwybv,.k_-()\t;*=/\"'";

constexpr std::array<std::uint8_t, 256> rarity_table() {
    std::array<std::uint8_t, 256> rank{};
    for (std::uint8_t& r : rank) r = static_cast<std::uint8_t>(COMMON_BYTES.size());
    for (std::size_t i = 0; i < COMMON_BYTES.size(); ++i)
        rank[static_cast<unsigned char>(COMMON_BYTES[i])] = static_cast<std::uint8_t>(i);
    return rank;
}

constexpr std::array<std::uint8_t, 256> RARITY = rarity_table();

// Where in `pattern` (`length` bytes, at least 1) its rarest byte stands.
tul::size_t rarest_position(const char* pattern, tul::size_t length) {
    tul::size_t best = 0;
    for (tul::size_t i = 1; i < length; ++i)
        if (RARITY[static_cast<unsigned char>(pattern[i])] > RARITY[static_cast<unsigned char>(pattern[best])]) best = i;
    return best;
}

}  // namespace

// Trying every offset in turn compares the whole pattern at each; a match
// needs the pattern's rarest byte at its place, so only the offsets where
// that byte stands are compared, and those are found a word at a time. Every
// offset passed over holds another byte there and could not match, so the
// answer is the same.
bool occurs(const char* pattern, const char* buffer, tul::size_t size) {
    const tul::size_t length = tul::strlen(pattern);
    if (length == 0) return true;
    if (length > size) return false;
    const tul::size_t k = rarest_position(pattern, length);
    // The places the rare byte can take: from k to k + size - length.
    const char* last = buffer + (size - length) + k;
    for (const char* at = buffer + k; at <= last; ++at) {
        at = scan::find_byte(at, last + 1, pattern[k]);
        if (at == nullptr) return false;
        if (tul::memcmp(at - k, pattern, length) == 0) return true;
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
