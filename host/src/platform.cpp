// The Linux calls of the host layer (platform.h): the layer's leaf.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tul::platform {
namespace {

constexpr long NANOS_PER_MICRO = 1000;
constexpr long NANOS_PER_SECOND = 1000000000;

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

// One read or write, `call`, made until it moves bytes or fails with an
// error to report; `events` is what `fd` waits for when it is non-blocking.
template <typename Call>
int transfer(int fd, short events, size_t& moved, Call call) {
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) {
            moved = static_cast<size_t>(n);
            return 0;
        }
        if (const int e = retry_or_error(fd, events); e != 0) return e;
    }
}

::timespec now() {
    ::timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// The sum and the difference of two times whose nanoseconds are below a
// second, in the same form.
::timespec sum(const ::timespec& a, const ::timespec& b) {
    ::timespec s{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (s.tv_nsec >= NANOS_PER_SECOND) {
        s.tv_nsec -= NANOS_PER_SECOND;
        ++s.tv_sec;
    }
    return s;
}

::timespec difference(const ::timespec& a, const ::timespec& b) {
    ::timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_nsec += NANOS_PER_SECOND;
        --d.tv_sec;
    }
    return d;
}

}  // namespace

int read(int fd, void* buf, size_t count, size_t& got) {
    return transfer(fd, POLLIN, got, [&] { return ::read(fd, buf, count); });
}

int write(int fd, const void* buf, size_t count, size_t& sent) {
    return transfer(fd, POLLOUT, sent, [&] { return ::write(fd, buf, count); });
}

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

int select(int nfds, ::fd_set& rd, ::fd_set& wr, ::timeval* limit, int& ready) {
    int r;
    while ((r = ::select(nfds, &rd, &wr, nullptr, limit)) < 0)
        if (errno != EINTR) return errno;
    ready = r;
    return 0;
}

int poll_until(int fd, const ::timespec& deadline, short& events) {
    for (::timespec left = left_until(deadline); !is_zero(left); left = left_until(deadline)) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &left, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        events = r > 0 ? p.revents : short{0};
        return 0;
    }
    events = 0;
    return 0;
}

int sleep(const ::timespec& span) {
    ::timespec left = span;
    while (::nanosleep(&left, &left) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

::timespec span_of(const timeval& t) { return {t.tv_sec, t.tv_usec * NANOS_PER_MICRO}; }

::timespec deadline_after(const ::timespec& span) { return sum(now(), span); }

::timespec left_until(const ::timespec& deadline) {
    const ::timespec left = difference(deadline, now());
    return left.tv_sec < 0 ? ::timespec{} : left;
}

bool is_zero(const ::timespec& span) { return span.tv_sec == 0 && span.tv_nsec == 0; }

int map_pages(size_t length, void*& addr) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno;
    addr = p;
    return 0;
}

int unmap_pages(void* addr, size_t length) { return ::munmap(addr, length) == 0 ? 0 : errno; }

void exit_process(int status) { ::_exit(status); }

}  // namespace tul::platform
