// The platform-fault library (see platform_faults.h). Each call it stands in
// for is counted and, unless the plan makes it fail, passed on to the C
// library's own, found with dlsym(RTLD_NEXT).
#include "platform_faults.h"

#include <tul/fault_plan.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

namespace platform_faults {
namespace {

using tul::fault_plan::PLATFORM_CALLS;

// The plan in force (see set), numbered from the start of the process.
tul::fault_plan::plan the_plan;
std::array<unsigned long, CALL_KINDS> counts{};
const char* counts_path = nullptr;

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

constexpr std::size_t index_of(call c) { return static_cast<std::size_t>(c); }

// Each call is counted, and planned, under its name in the plans' list.
static_assert(PLATFORM_CALLS.size() == CALL_KINDS && PLATFORM_CALLS[index_of(call::read)] == "read" &&
              PLATFORM_CALLS[index_of(call::write)] == "write" && PLATFORM_CALLS[index_of(call::mmap)] == "mmap" &&
              PLATFORM_CALLS[index_of(call::munmap)] == "munmap" &&
              PLATFORM_CALLS[index_of(call::select)] == "select" && PLATFORM_CALLS[index_of(call::poll)] == "poll" &&
              PLATFORM_CALLS[index_of(call::nanosleep)] == "nanosleep" &&
              PLATFORM_CALLS[index_of(call::splice)] == "splice" && PLATFORM_CALLS[index_of(call::tee)] == "tee");

// Counts one call of `kind`; the error it is to fail with, or 0.
int planned(call kind) {
    const std::size_t i = index_of(kind);
    return the_plan.error_for(i, ++counts[i]);
}

// The C library's own write, which this library's write stands in for.
tul::fault_plan::write_call real_write() {
    static const auto write_fn = real<tul::fault_plan::write_call>("write");
    return write_fn;
}

void write_text(int fd, std::string_view text) { tul::fault_plan::write_text(real_write(), fd, text); }

void report_counts() { tul::fault_plan::report_counts(counts_path, PLATFORM_CALLS, counts, real_write()); }

[[gnu::constructor]] void read_plan() {
    counts_path = std::getenv("TUL_PLATFORM_COUNTS");
    const char* text = std::getenv("TUL_PLATFORM_FAULT");
    if (text == nullptr) return;
    const auto p = tul::fault_plan::read(text, PLATFORM_CALLS);
    if (!p) {
        write_text(2, "platform faults: cannot read TUL_PLATFORM_FAULT=");
        write_text(2, text);
        write_text(2, "\n");
        real<void (*)(int)>("_exit")(tul::fault_plan::PLAN_ERROR);
    }
    set({static_cast<call>(p->call), p->n, p->lasting, p->error});
}

// A program whose main returns ends without _exit being called by name.
[[gnu::destructor]] void report_at_exit() { report_counts(); }

}  // namespace

const char* name_of(call c) { return PLATFORM_CALLS[index_of(c)].data(); }

std::string text_of(const plan& p) {
    return std::string(name_of(p.kind)) + ":" + std::to_string(p.n) + (p.lasting ? "+" : "") + ":" +
           std::to_string(p.error);
}

void set(const plan& p) {
    the_plan = {index_of(p.kind), p.n == 0 ? 0 : counts[index_of(p.kind)] + p.n, p.lasting, p.error};
}

unsigned long count(call kind) { return counts[index_of(kind)]; }

}  // namespace platform_faults

// ---- The calls taken over ------------------------------------------------------------
//
// Their declarations come from the C library's headers; a failing call sets
// errno as the platform would and touches nothing.

namespace {

using platform_faults::call;
using platform_faults::planned;

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
    static const auto next = platform_faults::real<ssize_t (*)(int, void*, size_t)>("read");
    if (const int e = planned(call::read); e != 0) return errno = e, -1;
    return next(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    static const auto next = platform_faults::real<ssize_t (*)(int, const void*, size_t)>("write");
    if (const int e = planned(call::write); e != 0) return errno = e, -1;
    return next(fd, buf, count);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    static const auto next = platform_faults::real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    if (const int e = planned(call::mmap); e != 0) return errno = e, MAP_FAILED;
    return next(addr, length, prot, flags, fd, offset);
}

int munmap(void* addr, size_t length) noexcept {
    static const auto next = platform_faults::real<int (*)(void*, size_t)>("munmap");
    if (const int e = planned(call::munmap); e != 0) return errno = e, -1;
    return next(addr, length);
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
    static const auto next = platform_faults::real<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
    if (const int e = planned(call::select); e != 0) return errno = e, -1;
    return next(nfds, readfds, writefds, exceptfds, timeout);
}

int poll(pollfd* fds, nfds_t nfds, int timeout) {
    static const auto next = platform_faults::real<int (*)(pollfd*, nfds_t, int)>("poll");
    if (const int e = planned(call::poll); e != 0) return errno = e, -1;
    return next(fds, nfds, timeout);
}

int nanosleep(const timespec* request, timespec* remaining) {
    static const auto next = platform_faults::real<int (*)(const timespec*, timespec*)>("nanosleep");
    if (const int e = planned(call::nanosleep); e != 0) return errno = e, -1;
    return next(request, remaining);
}

ssize_t splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, size_t len, unsigned int flags) {
    static const auto next =
        platform_faults::real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("splice");
    if (const int e = planned(call::splice); e != 0) return errno = e, -1;
    return next(fd_in, off_in, fd_out, off_out, len, flags);
}

ssize_t tee(int fd_in, int fd_out, size_t len, unsigned int flags) {
    static const auto next = platform_faults::real<ssize_t (*)(int, int, size_t, unsigned int)>("tee");
    if (const int e = planned(call::tee); e != 0) return errno = e, -1;
    return next(fd_in, fd_out, len, flags);
}

// The host layer ends a program with _exit: the counts go out first.
void _exit(int status) {
    static const auto next = platform_faults::real<void (*)(int)>("_exit");
    platform_faults::report_counts();
    next(status);
    __builtin_unreachable();
}

}  // extern "C"
