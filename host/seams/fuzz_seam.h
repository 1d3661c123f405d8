// The host as the fuzz targets see it. The host layer's fuzz build
// (TUL_HOST=fuzz) has fuzz_seam.cpp in place of its files over Linux (all of
// host/src but printf.cpp): descriptors are in-memory streams that a target
// sets up, written bytes are kept for it to read back, pages come from the
// sanitizer's heap so that it watches them, and _terminate throws
// `terminated` instead of ending the process, so that a target can check how
// a program ended and go on with the next input. No product is ever linked
// with it.
#pragma once

#include <tul/host.h>

#include <string>
#include <string_view>

namespace tul::fuzz_seam {

// Thrown by _terminate with the status the program ended with.
struct terminated {
    unsigned int status;
};

// Forgets every stream, written byte, count and limit; pages still held stay
// held (see live_pages). Call before each input.
void reset();

// Gives `fd` the bytes that receive hands out, one call after another. Once
// they are used up, receive reports `error_at_end` (a positive error number),
// or the end of the stream when it is 0. A descriptor given no input fails
// every receive with EBADF.
void set_input(int fd, std::string_view bytes, int error_at_end = 0);

// fdwait reports `fd` not ready while `offset` bytes of its input have been
// taken, as if the rest had not come yet; receive still hands it out.
void pause_at(int fd, size_t offset);

// Lets lend_input show `fd`'s input, as the launcher's bulk setting does:
// each lend shows the bytes up to the next pause, as one read would take them.
void lend(int fd);

// Bytes of `fd`'s input that no receive has taken yet.
size_t input_left(int fd);

// Lets transmit write on `fd`; descriptors 1 and 2 can always be written.
// After `capacity` bytes every further write fails with `error`. A descriptor
// that cannot be written fails every transmit with EBADF.
void open_output(int fd, size_t capacity = SIZE_MAX, int error = 0);

// Each transmit writes at most `bytes` bytes (at least 1), so that callers
// meet partial writes.
void set_write_chunk(size_t bytes);

// Everything written on `fd` so far.
const std::string& output(int fd);

// Seconds waited in fdwait so far; fdwait itself returns at once, and a
// descriptor with an input counts as ready except at its pauses.
long slept_seconds();

// allocate refuses (ENOMEM) a request that would bring the pages held above
// `pages`.
void set_page_budget(size_t pages);

// Pages handed out by allocate and not given back by deallocate.
size_t live_pages();

// Requests that allocate has refused since the last reset.
size_t refused_allocations();

}  // namespace tul::fuzz_seam
