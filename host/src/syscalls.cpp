// The host's system calls over Linux: one thin wrapper per call. Each turns
// the platform's -1/errno into the host's convention: 0 on success, a
// positive error number on failure, never a signal and never an exit.
#include <tul/host.h>

#include "fault_seam.h"

#include <algorithm>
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
// signal fails only for a signal number that does not exist.
[[gnu::constructor]] void ignore_broken_pipes() { (void)::signal(SIGPIPE, SIG_IGN); }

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

// In the fault-injection build only: the error the fault plan gives this
// call, or 0. The normal build has no such code.
int injected_error(fault_seam::host_call call) {
    if constexpr (fault_seam::ENABLED) return fault_seam::planned_error(call);
    return 0;
}

// One read(2) as the host makes it: a signal does not break it, and a
// descriptor someone set non-blocking still waits. 0 with the count read (0 at
// the end of the stream), or the error number.
int read_once(int fd, void* buf, size_t count, size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, count);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_until_ready(fd, POLLIN)) continue;
        return errno;
    }
}

// ---- Read-ahead on the channels ---------------------------------------------
//
// The reading end of service i's channel, 2i+4, belongs to that service alone:
// the host gives it to no other process, so a byte this process takes off the
// channel before it is asked for can never be one that another reader was
// owed. On those descriptors receive fills a buffer of the host's own with one
// read and serves the callers' one-byte requests from it; bytes not yet handed
// out stay there for the next receive. Descriptor 0, which the manager and the
// first stage share, and every other descriptor are read exactly as asked, so
// no reader there ever takes a byte beyond the one it needs.
//
// The one difference a looker-on can see: bytes read ahead and never handed
// out are gone from the channel when the process ends, instead of left in it.
// Nobody else reads a channel, so in the running system nobody can miss them.

constexpr int FIRST_READ_AHEAD_FD = 4;
constexpr int LAST_READ_AHEAD_FD = 12;
constexpr int READ_AHEAD_CHANNELS = (LAST_READ_AHEAD_FD - FIRST_READ_AHEAD_FD) / 2 + 1;
// A pipe's usual capacity: one read takes all that the writer has queued.
constexpr size_t READ_AHEAD_SIZE = 65536;

// The bytes of a channel's buffer not yet handed out: from `next` to `end`.
struct read_ahead {
    const unsigned char* next;
    const unsigned char* end;
};

// Static storage: the host has no heap, and the program's allocator sees only
// the program's own requests. Untouched pages of it cost nothing.
unsigned char channel_bytes[READ_AHEAD_CHANNELS][READ_AHEAD_SIZE];

// Where each channel's buffer stands. Thread-local only for the speed of the
// path every byte takes: in a position-independent 32-bit program an ordinary
// global is reached by first working out where the program was loaded, while
// a thread-local one is reached straight through a segment register. The
// programs run one thread, so this is the one copy.
thread_local read_ahead channel_ahead[READ_AHEAD_CHANNELS];

// The channel (0 to 4) whose reading end `fd` is, or -1 for any other
// descriptor.
int channel_of(int fd) {
    const auto offset = static_cast<unsigned int>(fd - FIRST_READ_AHEAD_FD);
    if (offset > LAST_READ_AHEAD_FD - FIRST_READ_AHEAD_FD || offset % 2 != 0) return -1;
    return static_cast<int>(offset / 2);
}

// Hands out up to `count` (at least 1) buffered bytes of `channel`, read on
// `fd`, refilling the buffer with one read when it is empty. A refill that
// fails, or finds the end of the stream, leaves the buffer empty, so the next
// call reads again.
int receive_ahead(int channel, int fd, void* buf, size_t count, size_t& got) {
    read_ahead& r = channel_ahead[channel];
    if (r.next == r.end) {
        size_t filled = 0;
        if (const int e = read_once(fd, channel_bytes[channel], READ_AHEAD_SIZE, filled); e != 0) return e;
        r.next = channel_bytes[channel];
        r.end = r.next + filled;
    }
    got = std::min(count, static_cast<size_t>(r.end - r.next));
    std::copy_n(r.next, got, static_cast<unsigned char*>(buf));
    r.next += got;
    return 0;
}

// receive_direct once its first read has failed: read_once's retries, or the
// error.
[[gnu::noinline]] int receive_retried(int fd, void* buf, size_t count, size_t* rx_bytes) {
    size_t got = 0;
    if (const int e = read_once(fd, buf, count, got); e != 0) return e;
    if (rx_bytes != nullptr) *rx_bytes = got;
    return 0;
}

// A receive on a descriptor that is not read ahead: exactly the bytes asked
// for, with one read. On descriptor 0 every byte takes this path, so the read
// that works at once costs little beyond the system call itself.
[[gnu::noinline]] int receive_direct(int fd, void* buf, size_t count, size_t* rx_bytes) {
    const ssize_t n = ::read(fd, buf, count);
    if (n < 0) return receive_retried(fd, buf, count, rx_bytes);
    if (rx_bytes != nullptr) *rx_bytes = static_cast<size_t>(n);
    return 0;
}

// Every other receive: a channel whose buffer is empty or a request for more
// than one byte, and, in the fault-injection build, every receive.
[[gnu::noinline]] int receive_from_platform(int fd, void* buf, size_t count, size_t* rx_bytes) {
    if (const int e = injected_error(fault_seam::host_call::receive); e != 0) return e;
    const int channel = count > 0 ? channel_of(fd) : -1;
    size_t got = 0;
    const int e = channel >= 0 ? receive_ahead(channel, fd, buf, count, got) : read_once(fd, buf, count, got);
    if (e != 0) return e;
    if (rx_bytes != nullptr) *rx_bytes = got;
    return 0;
}

// Provisional: marks in `rd` the channel ends of `readfds` whose read-ahead
// buffer still holds bytes, which a receive hands out at once although the
// platform sees nothing left in the pipe. Returns how many it marked that
// were not marked already.
int mark_buffered_channels(int nfds, const fdset* readfds, ::fd_set& rd) {
    if (readfds == nullptr) return 0;
    int marked = 0;
    for (int fd = FIRST_READ_AHEAD_FD; fd <= LAST_READ_AHEAD_FD && fd < nfds; fd += 2) {
        const read_ahead& r = channel_ahead[channel_of(fd)];
        const bool watched = ((readfds->bits[fd / 32] >> (fd % 32)) & 1u) != 0;
        if (!watched || r.next == r.end || FD_ISSET(fd, &rd)) continue;
        FD_SET(fd, &rd);
        ++marked;
    }
    return marked;
}

// Provisional: the number of descriptors `readfds` watches when every one
// of them is a channel with bytes read ahead, else 0. Then the answer needs
// no platform call: a reader that looks before every line stays cheap.
int all_buffered(int nfds, const fdset& readfds) {
    int watched = 0;
    for (int fd = 0; fd < nfds; ++fd) {
        if (((readfds.bits[fd / 32] >> (fd % 32)) & 1u) == 0) continue;
        const int channel = channel_of(fd);
        if (channel < 0 || channel_ahead[channel].next == channel_ahead[channel].end) return 0;
        ++watched;
    }
    return watched;
}

bool has_buffered_channel(int nfds, const fdset* readfds) {
    ::fd_set none;
    FD_ZERO(&none);
    return mark_buffered_channels(nfds, readfds, none) > 0;
}

}  // namespace

void _terminate(unsigned int status) {
    if constexpr (fault_seam::ENABLED) fault_seam::report_counts();
    ::_exit(static_cast<int>(status));
}

int transmit(int fd, const void* buf, size_t count, size_t* tx_bytes) {
    if (const int e = injected_error(fault_seam::host_call::transmit); e != 0) return e;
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
    if constexpr (!fault_seam::ENABLED) {
        const int channel = channel_of(fd);
        if (channel < 0) return receive_direct(fd, buf, count, rx_bytes);
        // The library asks for one byte at a time, so on a channel nearly
        // every call ends here, with a byte from the buffer.
        read_ahead& r = channel_ahead[channel];
        if (count == 1 && r.next != r.end) {
            *static_cast<unsigned char*>(buf) = *r.next++;
            if (rx_bytes != nullptr) *rx_bytes = 1;
            return 0;
        }
    }
    return receive_from_platform(fd, buf, count, rx_bytes);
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
    if (const int ready = writefds == nullptr ? all_buffered(nfds, *readfds) : 0; ready > 0) {
        if (readyfds != nullptr) *readyfds = ready;
        return 0;
    }
    ::fd_set rd, wr;
    copy_in(readfds, nfds, rd);
    copy_in(writefds, nfds, wr);
    // A channel with bytes read ahead is ready now: the platform is asked
    // only about the others, without waiting.
    const bool buffered = has_buffered_channel(nfds, readfds);
    ::timeval tv{};
    if (timeout != nullptr && !buffered) tv = {timeout->tv_sec, timeout->tv_usec};
    int r;
    do {
        // select leaves the time not yet waited in tv, so a retry after a
        // signal waits only the rest.
        r = ::select(nfds, &rd, &wr, nullptr, timeout != nullptr || buffered ? &tv : nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    r += mark_buffered_channels(nfds, readfds, rd);
    copy_out(rd, nfds, readfds);
    copy_out(wr, nfds, writefds);
    if (readyfds != nullptr) *readyfds = r;
    return 0;
}

int allocate(size_t length, int is_executable, void** addr) {
    if (const int e = injected_error(fault_seam::host_call::allocate); e != 0) return e;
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
