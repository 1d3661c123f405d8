// Inside the host layer: the platform's read, write and readiness test as the
// host makes them, shared by the system calls (syscalls.cpp), the read-ahead
// (read_ahead.cpp) and the held output (write_behind.cpp).
#pragma once

#include <tul/host.h>

namespace tul::platform {

// One read(2): a signal does not break it, and a descriptor someone set
// non-blocking still waits. Returns 0 with `got` the count read (0 at the end
// of the stream), or the first other error number. Held output is written
// first when `fd` has nothing to read now.
int read(int fd, void* buf, size_t count, size_t& got);

// One write(2), retried in the same way. Returns 0 with `sent` the count
// written, or the first other error number.
int write(int fd, const void* buf, size_t count, size_t& sent);

// True when a read of `fd` would not wait now: bytes, the end of the stream
// or an error. A failed test counts as not ready.
bool readable_now(int fd);

}  // namespace tul::platform
