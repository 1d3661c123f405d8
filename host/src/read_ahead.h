// Inside the host layer: the read-ahead buffers (read_ahead.cpp) and the one
// platform read they refill through (syscalls.cpp).
#pragma once

#include <tul/host.h>

namespace tul {

namespace platform {

// One read(2) as the host makes every read: a signal does not break it, and
// a descriptor someone set non-blocking still waits. Returns 0 with *got the
// count read (0 at the end of the stream), or the first other error number.
int read(int fd, void* buf, size_t count, size_t& got);

}  // namespace platform

namespace read_ahead {

// The buffer `fd` is read through, or -1 when the host reads it exactly as
// asked.
int slot_of(int fd);

// receive on a descriptor whose slot is `slot`, for `count` of at least 1:
// the next buffered bytes (up to `count`), the buffer refilled with one read
// when none are left. Returns 0 or the read's error number.
int receive(int slot, int fd, void* buf, size_t count, size_t* rx_bytes);

// True when the buffer of `fd` holds bytes not yet handed out.
bool holds_bytes(int fd);

}  // namespace read_ahead

}  // namespace tul
