// Inside the host layer: the Linux calls it makes, one thin wrapper each
// (platform.cpp). The wrappers are the layer's leaf: none calls another part
// of the layer or does anything beside its own call. Each turns the
// platform's -1/errno into the host's convention, 0 or a positive error
// number, and makes its call again only for what the host hides from its
// callers: an interruption by a signal (EINTR), and EAGAIN on a descriptor
// someone set non-blocking, which still waits (but in write_if_room, whose
// caller would rather lose its bytes than wait). Any other error is the one
// reported. Before main, platform.cpp also switches SIGPIPE off, so that a
// write to a pipe without readers fails with EPIPE.
#pragma once

#include <tul/host.h>

#include <ctime>
#include <sys/select.h>

namespace tul::platform {

// read(2): returns 0 with `got` the count read (0 at the end of the stream),
// or the first other error number.
int read(int fd, void* buf, size_t count, size_t& got);

// write(2): returns 0 with `sent` the count written, or the first other error
// number.
int write(int fd, const void* buf, size_t count, size_t& sent);

// write(2) where a descriptor set non-blocking has no room: EAGAIN is
// returned, not waited out; only an interruption is made again. Returns 0
// with `sent` the count written, or the error number.
int write_if_room(int fd, const void* buf, size_t count, size_t& sent);

// poll(2) without waiting: true when a read of `fd` would not wait now
// (bytes, the end of the stream or an error). A failed test counts as not
// ready.
bool readable_now(int fd);

// select(2) on `rd` and `wr` below `nfds`, for at most `*limit` (null: no
// limit). After a signal it waits only the rest, which Linux leaves in
// *limit. Returns 0 with `ready` the count of ready descriptors, the only
// ones left in the sets, or the first other error number.
int select(int nfds, ::fd_set& rd, ::fd_set& wr, ::timeval* limit, int& ready);

// ppoll(2) on `fd` for reading, until `deadline` on the monotonic clock; after
// a signal it waits the time left. Returns 0 with `events` poll's answer
// (0 when the deadline came first), or the first other error number.
int poll_until(int fd, const ::timespec& deadline, short& events);

// nanosleep(2) for the whole of `span`: a signal only interrupts one round.
// Returns 0 or the first other error number.
int sleep(const ::timespec& span);

// The monotonic clock (clock_gettime(2)) and the arithmetic of deadlines on
// it, the host's one clock.
::timespec span_of(const timeval& t);                 // the same span, in nanoseconds
::timespec deadline_after(const ::timespec& span);   // now plus `span`
::timespec left_until(const ::timespec& deadline);   // `deadline` less now; zero once passed
bool is_zero(const ::timespec& span);

// mmap(2) of `length` bytes of fresh, private, readable and writable memory.
// Returns 0 with `addr` its address, or the error number.
int map_pages(size_t length, void*& addr);

// munmap(2). Returns 0 or the error number.
int unmap_pages(void* addr, size_t length);

// _exit(2): the process ends at once with `status`.
[[noreturn]] void exit_process(int status);

}  // namespace tul::platform
