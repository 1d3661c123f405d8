// Inside the host layer: output held back on the one descriptor the launcher
// names (write_behind.cpp).
#pragma once

#include <tul/host.h>

namespace tul::write_behind {

// The descriptor whose output is held, or -1.
int held_fd();

// Whether `fd` is that descriptor.
bool holds(int fd);

// transmit on the held descriptor: the bytes join the held ones, which are
// written first when there is no room for them. A piece of half the buffer
// or more is not held: what is held is written first, then the piece with
// one write of its own, which may take less than `count`. Reports an earlier
// failed write of held bytes instead, once.
int transmit(const void* buf, size_t count, size_t* tx_bytes);

// Before a read of `fd` that may wait: the held bytes leave unless `fd` can
// be read now. receive and the read-ahead call it before each read.
void before_read(int fd);

// Before a wait: the held bytes leave.
void before_wait();

// At the end of the process: the held bytes leave. Returns 0, or the error
// of that write or of an earlier one not yet reported.
int settle();

}  // namespace tul::write_behind
