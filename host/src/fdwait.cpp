// fdwait over Linux: select(2) on the descriptors watched, or a sleep when
// there are none, with the host's own buffers taken into account. Bytes the
// read-ahead holds make a descriptor ready without asking the platform; the
// held output leaves before any wait; a wait on nothing may end at the
// wiring gate.
#include <tul/host.h>

#include "platform.h"
#include "read_ahead.h"
#include "seam.h"
#include "wiring_gate.h"
#include "write_behind.h"

#include <cerrno>
#include <sys/select.h>

namespace tul {
namespace {

constexpr long MICROS_PER_SECOND = 1000000;

bool valid_interval(const timeval& t) {
    return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < MICROS_PER_SECOND;
}

// Whether fdwait with `timeout` may wait: a null one waits without limit,
// a zero one only asks.
bool waits(const timeval* timeout) {
    return timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0;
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

// fdwait with no descriptor to watch: the whole time-out, or until the
// wiring gate opens.
int wait_on_nothing(const timeval* timeout) {
    // Nothing to watch and no time-out would wait for ever.
    if (timeout == nullptr) return EINVAL;
    if (waits(timeout)) write_behind::before_wait();
    const timeval interval = seam::wait_interval(*timeout);
    return wiring_gate::named() ? wiring_gate::wait(interval) : platform::sleep(platform::span_of(interval));
}

// fdwait on the descriptors of `rd` and `wr`, which it leaves holding the
// ready ones; `ready` is their count.
int wait_on_descriptors(int nfds, ::fd_set& rd, ::fd_set& wr, const timeval* timeout, int& ready) {
    ::fd_set held;
    // Bytes already in the host's buffer can be had at once: then the
    // platform is only asked what else is ready now.
    const bool any_held = buffered_among(rd, nfds, held);
    // A stage that asks before every line whether more is waiting asks this
    // about its own input alone: while its buffer holds bytes, no system call.
    if (any_held && all_held(rd, wr, held, nfds)) {
        FD_ZERO(&rd);
        ready = add_held(held, nfds, rd);
        return 0;
    }
    ::timeval limit{};
    if (timeout != nullptr && !any_held) limit = {timeout->tv_sec, timeout->tv_usec};
    const bool limited = timeout != nullptr || any_held;
    if (!any_held && waits(timeout)) write_behind::before_wait();
    if (const int e = platform::select(nfds, rd, wr, limited ? &limit : nullptr, ready); e != 0) return e;
    ready += add_held(held, nfds, rd);
    return 0;
}

}  // namespace

int fdwait(int nfds, fdset* readfds, fdset* writefds, const timeval* timeout, int* readyfds) {
    if (nfds < 0 || nfds > fdset::MAX_FDS || nfds > FD_SETSIZE) return EINVAL;
    if (timeout != nullptr && !valid_interval(*timeout)) return EINVAL;
    int ready = 0;
    if (nfds > 0 && (readfds != nullptr || writefds != nullptr)) {
        ::fd_set rd, wr;
        copy_in(readfds, nfds, rd);
        copy_in(writefds, nfds, wr);
        if (const int e = wait_on_descriptors(nfds, rd, wr, timeout, ready); e != 0) return e;
        copy_out(rd, nfds, readfds);
        copy_out(wr, nfds, writefds);
    } else if (const int e = wait_on_nothing(timeout); e != 0) {
        return e;
    }
    if (readyfds != nullptr) *readyfds = ready;
    return 0;
}

}  // namespace tul
