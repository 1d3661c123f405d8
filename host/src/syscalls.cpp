// The host's system calls over Linux: one thin wrapper per call. Each turns
// the platform's -1/errno into the host's convention: 0 on success, a
// positive error number on failure, never a signal and never an exit. A call
// is made again only for what the host hides from its callers: a signal
// (EINTR), and EAGAIN on a descriptor someone set non-blocking; any other
// error is the one reported. What receive takes ahead of its callers is
// read_ahead.cpp's; what transmit holds back, write_behind.cpp's.
#include <tul/host.h>

#include "platform.h"
#include "read_ahead.h"
#include "seam.h"
#include "wiring_gate.h"
#include "write_behind.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

namespace tul {
namespace {

constexpr size_t PAGE_SIZE = 4096;
constexpr long MICROS_PER_SECOND = 1000000;

// A write into a pipe whose readers are gone must come back from transmit as
// an error (EPIPE), whoever started the program, so the default action of
// SIGPIPE, ending the process, is switched off before main runs. Every
// program links this file, since every program writes.
// signal fails only for a signal number that does not exist.
[[gnu::constructor]] void ignore_broken_pipes() { (void)::signal(SIGPIPE, SIG_IGN); }

// A descriptor someone else set non-blocking must still block for us: the
// callers rely on receive waiting for a byte and transmit writing one.
// Returns 0 once `fd` is ready (or in error, which the retried call then
// reports), or poll's own error number.
int wait_until_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return errno;
    return 0;
}

// What the host makes of a failed call's errno: 0 to make the call again
// (EINTR, or EAGAIN once the descriptor is ready), else the error to report.
int retry_or_error(int fd, short events) {
    const int e = errno;
    if (e == EINTR) return 0;
    if (e == EAGAIN) return wait_until_ready(fd, events);
    return e;
}

bool valid_interval(const timeval& t) {
    return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < MICROS_PER_SECOND;
}

// Whether fdwait with `timeout` may wait: a null one waits without limit,
// a zero one only asks.
bool waits(const timeval* timeout) {
    return timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0;
}

// Sleeps the whole interval; a signal only interrupts one round. Returns 0
// or the first error other than EINTR.
int sleep_for(const timeval& t) {
    timespec left{t.tv_sec, t.tv_usec * 1000L};
    while (::nanosleep(&left, &left) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

void copy_in(const fdset* from, int nfds, ::fd_set& to) {
    FD_ZERO(&to);
    if (from == nullptr) return;
    for (int fd = 0; fd < nfds; ++fd)
        if ((from->bits[fd / 32] >> (fd % 32)) & 1u) FD_SET(fd, &to);
}

void copy_out(const ::fd_set& from, int nfds, fdset* to) {
    if (to == nullptr) return;
    for (int fd = 0; fd < nfds; ++fd) {
        const std::uint32_t bit = 1u << (fd % 32);
        if (FD_ISSET(fd, &from)) to->bits[fd / 32] |= bit;
        else to->bits[fd / 32] &= ~bit;
    }
}

// Puts in `held` the descriptors of `watched` whose bytes wait in the
// host's read-ahead buffer. True when there is one at least.
bool buffered_among(const ::fd_set& watched, int nfds, ::fd_set& held) {
    FD_ZERO(&held);
    bool any = false;
    for (int fd = 0; fd < nfds; ++fd) {
        if (!FD_ISSET(fd, &watched) || !read_ahead::holds_bytes(fd)) continue;
        FD_SET(fd, &held);
        any = true;
    }
    return any;
}

// True when every descriptor watched for reading has bytes held and none is
// watched for writing: then nothing is left to ask the platform.
bool all_held(const ::fd_set& rd, const ::fd_set& wr, const ::fd_set& held, int nfds) {
    for (int fd = 0; fd < nfds; ++fd) {
        if (FD_ISSET(fd, &wr)) return false;
        if (FD_ISSET(fd, &rd) && !FD_ISSET(fd, &held)) return false;
    }
    return true;
}

// Marks the descriptors of `held` ready in `ready`; returns how many were
// not marked already.
int add_held(const ::fd_set& held, int nfds, ::fd_set& ready) {
    int added = 0;
    for (int fd = 0; fd < nfds; ++fd) {
        if (!FD_ISSET(fd, &held) || FD_ISSET(fd, &ready)) continue;
        FD_SET(fd, &ready);
        ++added;
    }
    return added;
}

}  // namespace

namespace platform {

int read(int fd, void* buf, size_t count, size_t& got) {
    write_behind::before_read(fd);
    for (;;) {
        const ssize_t n = ::read(fd, buf, count);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (const int e = retry_or_error(fd, POLLIN); e != 0) return e;
    }
}

int write(int fd, const void* buf, size_t count, size_t& sent) {
    for (;;) {
        const ssize_t n = ::write(fd, buf, count);
        if (n >= 0) {
            sent = static_cast<size_t>(n);
            return 0;
        }
        if (const int e = retry_or_error(fd, POLLOUT); e != 0) return e;
    }
}

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

}  // namespace platform

namespace {

// A receive on a descriptor that is not read ahead: exactly the bytes asked
// for, with one read. Kept out of receive so that receive stays small.
[[gnu::noinline]] int receive_exactly(int fd, void* buf, size_t count, size_t* rx_bytes) {
    size_t got = 0;
    if (const int e = platform::read(fd, buf, count, got); e != 0) return e;
    if (rx_bytes != nullptr) *rx_bytes = got;
    return 0;
}

}  // namespace

void _terminate(unsigned int status) {
    if (const int e = write_behind::settle(); e != 0) {
        printf(2, "cannot write the output held for descriptor %d: %s\n", write_behind::held_fd(), ::strerror(e));
        status = tul::wire::runtime_status::TRANSMIT_FAILED;
    }
    seam::at_end();
    ::_exit(static_cast<int>(status));
}

int transmit(int fd, const void* buf, size_t count, size_t* tx_bytes) {
    if (const int e = seam::planned_error(seam::host_call::transmit); e != 0) return e;
    if (write_behind::holds(fd)) return write_behind::transmit(buf, count, tx_bytes);
    size_t sent = 0;
    const int e = platform::write(fd, buf, count, sent);
    if (e == 0 && tx_bytes != nullptr) *tx_bytes = sent;
    return e;
}

int receive(int fd, void* buf, size_t count, size_t* rx_bytes) {
    if (const int e = seam::planned_error(seam::host_call::receive); e != 0) return e;
    // On a descriptor read ahead the library's one-byte requests are nearly
    // always served from the buffer, and this test is all they cost. Any
    // more here and receive is no longer inlined into the byte loop.
    if (const int slot = read_ahead::slot_of(fd); slot >= 0 && count > 0)
        return read_ahead::receive(slot, fd, buf, count, rx_bytes);
    return receive_exactly(fd, buf, count, rx_bytes);
}

int lend_input(int fd, const char** bytes, size_t* count) {
    const int slot = read_ahead::lent_slot(fd);
    if (slot < 0) return ENOTSUP;
    if (bytes == nullptr) return 0;
    if (const int e = seam::planned_error(seam::host_call::receive); e != 0) return e;
    return read_ahead::lend(slot, fd, bytes, count);
}

void take_lent(int fd, size_t count) {
    if (const int slot = read_ahead::lent_slot(fd); slot >= 0) read_ahead::take(slot, count);
}

int fdwait(int nfds, fdset* readfds, fdset* writefds, const timeval* timeout, int* readyfds) {
    if (nfds < 0 || nfds > fdset::MAX_FDS || nfds > FD_SETSIZE) return EINVAL;
    if (timeout != nullptr && !valid_interval(*timeout)) return EINVAL;
    const bool watches = nfds > 0 && (readfds != nullptr || writefds != nullptr);
    if (!watches) {
        // Nothing to watch and no time-out would wait for ever.
        if (timeout == nullptr) return EINVAL;
        if (waits(timeout)) write_behind::before_wait();
        timeval interval = *timeout;
        interval = seam::wait_interval(interval);
        const int e = wiring_gate::named() ? wiring_gate::wait(interval) : sleep_for(interval);
        if (e != 0) return e;
        if (readyfds != nullptr) *readyfds = 0;
        return 0;
    }
    ::fd_set rd, wr, held;
    copy_in(readfds, nfds, rd);
    copy_in(writefds, nfds, wr);
    // Bytes already in the host's buffer can be had at once: then the
    // platform is only asked what else is ready now.
    const bool any_held = buffered_among(rd, nfds, held);
    // A stage that asks before every line whether more is waiting asks this
    // about its own input alone: while its buffer holds bytes, no system call.
    if (any_held && all_held(rd, wr, held, nfds)) {
        int r = 0;
        for (int fd = 0; fd < nfds; ++fd) r += FD_ISSET(fd, &held) ? 1 : 0;
        copy_out(held, nfds, readfds);
        copy_out(wr, nfds, writefds);
        if (readyfds != nullptr) *readyfds = r;
        return 0;
    }
    ::timeval tv{};
    if (timeout != nullptr && !any_held) tv = {timeout->tv_sec, timeout->tv_usec};
    const bool limited = timeout != nullptr || any_held;
    if (!any_held && waits(timeout)) write_behind::before_wait();
    int r;
    do {
        // select leaves the time not yet waited in tv, so a retry after a
        // signal waits only the rest.
        r = ::select(nfds, &rd, &wr, nullptr, limited ? &tv : nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    r += add_held(held, nfds, rd);
    copy_out(rd, nfds, readfds);
    copy_out(wr, nfds, writefds);
    if (readyfds != nullptr) *readyfds = r;
    return 0;
}

int allocate(size_t length, int is_executable, void** addr) {
    if (const int e = seam::planned_error(seam::host_call::allocate); e != 0) return e;
    // Executable pages are never handed out: no program of the system runs code
    // it made.
    if (length == 0 || length % PAGE_SIZE != 0 || is_executable != 0 || addr == nullptr)
        return EINVAL;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno;
    *addr = p;
    return 0;
}

int deallocate(void* addr, size_t length) {
    if (addr == nullptr || reinterpret_cast<std::uintptr_t>(addr) % PAGE_SIZE != 0 || length == 0)
        return EINVAL;
    if (::munmap(addr, length) != 0) return errno;
    return 0;
}

}  // namespace tul
