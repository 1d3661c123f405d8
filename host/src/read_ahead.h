// Inside the host layer: the read-ahead buffers (read_ahead.cpp).
#pragma once

#include <tul/host.h>
#include <tul/wire.h>

#include <array>

namespace tul {

namespace read_ahead {

// Descriptors 4, 6, 8, 10 and 12 have a buffer each, 0 the one after them.
constexpr int FIRST_READ_AHEAD_FD = tul::wire::channel_read_fd(0);
constexpr int LAST_READ_AHEAD_FD = tul::wire::channel_read_fd(tul::wire::SERVICE_COUNT - 1);
constexpr int CHANNELS = (LAST_READ_AHEAD_FD - FIRST_READ_AHEAD_FD) / 2 + 1;
constexpr int INPUT_SLOT = CHANNELS;
constexpr int SLOTS = CHANNELS + 1;

// The bytes of a buffer not yet handed out: from `next` to `end`.
struct window {
    const unsigned char* next;
    const unsigned char* end;
};

// Where each buffer stands, and which buffer each descriptor below
// READ_AHEAD_FDS is read through (-1: none; descriptor 0's entry is set
// before main). Thread-local only for the speed of the path every byte
// takes: in a position-independent 32-bit program an ordinary global is
// reached by first working out where the program was loaded, while a
// thread-local one is reached straight through a segment register. The
// programs run one thread, so this is the one copy. Declared here so that
// receive's path for one buffered byte is seen whole where receive is
// compiled: receive is then small enough to be inlined into the library's
// byte loop.
constexpr int READ_AHEAD_FDS = LAST_READ_AHEAD_FD + 1;
extern constinit thread_local window windows[SLOTS];
using slot_table = std::array<signed char, READ_AHEAD_FDS>;
extern constinit thread_local slot_table slot_for_fd;

// The buffer `fd` is read through, or -1 when the host reads it exactly as
// asked.
inline int slot_of(int fd) {
    const auto index = static_cast<unsigned int>(fd);
    return index < READ_AHEAD_FDS ? slot_for_fd[index] : -1;
}

// The empty buffer of `slot` refilled with one read of `fd`, then as
// receive. A read that fails, or finds the end of the stream, leaves the
// buffer empty, so the next call reads again.
int refill_and_receive(int slot, int fd, void* buf, size_t count, size_t* rx_bytes);

// receive on a descriptor whose slot is `slot`, for `count` of at least 1:
// the next buffered bytes (up to `count`), the buffer refilled with one read
// when none are left. Returns 0 or the read's error number.
inline int receive(int slot, int fd, void* buf, size_t count, size_t* rx_bytes) {
    // The library asks for one byte at a time, so nearly every call ends
    // here, with a byte from the buffer.
    window& w = windows[slot];
    if (count == 1 && w.next != w.end) {
        *static_cast<unsigned char*>(buf) = *w.next++;
        if (rx_bytes != nullptr) *rx_bytes = 1;
        return 0;
    }
    return refill_and_receive(slot, fd, buf, count, rx_bytes);
}

// The buffer `fd` is read through when the launcher lets the program take
// its input in bulk, or -1 (no setting, or `fd` not read ahead).
int lent_slot(int fd);

// lend_input on a descriptor whose slot is `slot`: the bytes not yet handed
// out, the empty buffer refilled with one read first. Returns 0 or the
// read's error number.
int lend(int slot, int fd, const char** bytes, size_t* count);

// Hands out the first `count` bytes lent (at most all that are held).
void take(int slot, size_t count);

// True when the buffer of `fd` holds bytes not yet handed out.
inline bool holds_bytes(int fd) {
    const int slot = slot_of(fd);
    return slot >= 0 && windows[slot].next != windows[slot].end;
}

}  // namespace read_ahead

}  // namespace tul
