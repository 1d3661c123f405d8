// The host's system calls over Linux: one thin wrapper per call. Each turns
// the platform's -1/errno into the host's convention: 0 on success, a
// positive error number on failure, never a signal and never an exit.
#include <tul/host.h>

#include <cerrno>
#include <csignal>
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
[[gnu::constructor]] void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// A descriptor someone else set non-blocking must still block for us: the
// callers rely on receive waiting for a byte and transmit writing one.
bool wait_until_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool valid_interval(const timeval& t) {
    return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < MICROS_PER_SECOND;
}

// Sleeps the whole interval; a signal only interrupts one round.
void sleep_for(const timeval& t) {
    timespec left{t.tv_sec, t.tv_usec * 1000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

}  // namespace

void _terminate(unsigned int status) { ::_exit(static_cast<int>(status)); }

int transmit(int fd, const void* buf, size_t count, size_t* tx_bytes) {
    for (;;) {
        ssize_t n = ::write(fd, buf, count);
        if (n >= 0) {
            if (tx_bytes != nullptr) *tx_bytes = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_until_ready(fd, POLLOUT)) continue;
        return errno;
    }
}

int receive(int fd, void* buf, size_t count, size_t* rx_bytes) {
    for (;;) {
        ssize_t n = ::read(fd, buf, count);
        if (n >= 0) {
            if (rx_bytes != nullptr) *rx_bytes = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_until_ready(fd, POLLIN)) continue;
        return errno;
    }
}

int fdwait(int nfds, fdset* readfds, fdset* writefds, const timeval* timeout, int* readyfds) {
    if (nfds < 0 || nfds > fdset::MAX_FDS || nfds > FD_SETSIZE) return EINVAL;
    if (timeout != nullptr && !valid_interval(*timeout)) return EINVAL;
    const bool watches = nfds > 0 && (readfds != nullptr || writefds != nullptr);
    if (!watches) {
        // Nothing to watch and no time-out would wait for ever.
        if (timeout == nullptr) return EINVAL;
        sleep_for(*timeout);
        if (readyfds != nullptr) *readyfds = 0;
        return 0;
    }
    ::fd_set rd, wr;
    copy_in(readfds, nfds, rd);
    copy_in(writefds, nfds, wr);
    ::timeval tv{};
    if (timeout != nullptr) tv = {timeout->tv_sec, timeout->tv_usec};
    int r;
    do {
        // select leaves the time not yet waited in tv, so a retry after a
        // signal waits only the rest.
        r = ::select(nfds, &rd, &wr, nullptr, timeout != nullptr ? &tv : nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    copy_out(rd, nfds, readfds);
    copy_out(wr, nfds, writefds);
    if (readyfds != nullptr) *readyfds = r;
    return 0;
}

int allocate(size_t length, int is_executable, void** addr) {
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
