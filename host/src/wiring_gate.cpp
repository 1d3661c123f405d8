// The pause after a stage's wiring, cut short where that is known to be safe.
//
// A stage waits after its descriptor pair so that its lines cannot reach the
// next stage's channel before the manager has written that stage's pair
// there. Where the launcher knows when the manager has written them all, it
// names, in TUL_HOST_WIRING_DONE, a descriptor that it ends at that moment:
// the pause then lasts until that end, and never longer than asked. Without
// the setting the pause is the plain wait it always was.
#include "wiring_gate.h"

#include "settings.h"

#include <tul/wire.h>

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace tul::wiring_gate {
namespace {

constexpr long NANOS_PER_MICRO = 1000;
constexpr long NANOS_PER_SECOND = 1000000000;

// The named descriptor, or -1. Once it has ended, `ended` stays true.
struct gate {
    int fd = -1;
    bool ended = false;
};

gate g;

// Read once, before main: the launcher hands the setting to the program alone.
[[gnu::constructor]] void read_wiring_setting() {
    g.fd = settings::descriptor(tul::wire::WIRING_DONE_SETTING, tul::wire::FIRST_CHANNEL_FD);
}

timespec monotonic_now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// `deadline` less now, or zero once it has passed.
timespec left_until(const timespec& deadline) {
    const timespec now = monotonic_now();
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += NANOS_PER_SECOND;
        --left.tv_sec;
    }
    return left.tv_sec < 0 ? timespec{} : left;
}

bool passed(const timespec& t) { return t.tv_sec == 0 && t.tv_nsec == 0; }

// Sleeps until `deadline`; a signal only interrupts one round.
int sleep_until(const timespec& deadline) {
    for (timespec left = left_until(deadline); !passed(left); left = left_until(deadline))
        if (::nanosleep(&left, nullptr) != 0 && errno != EINTR) return errno;
    return 0;
}

// One look at the descriptor once it is readable: true at its end.
bool reads_its_end() {
    char byte;
    ssize_t n;
    while ((n = ::read(g.fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

}  // namespace

bool named() { return g.fd >= 0; }

int wait(const timeval& interval) {
    if (g.ended) return 0;
    timespec deadline = monotonic_now();
    deadline.tv_sec += interval.tv_sec;
    deadline.tv_nsec += interval.tv_usec * NANOS_PER_MICRO;
    if (deadline.tv_nsec >= NANOS_PER_SECOND) {
        deadline.tv_nsec -= NANOS_PER_SECOND;
        ++deadline.tv_sec;
    }
    for (timespec left = left_until(deadline); !passed(left); left = left_until(deadline)) {
        pollfd p{g.fd, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &left, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return 0;
        if ((p.revents & POLLNVAL) != 0 || !reads_its_end()) return sleep_until(deadline);
        g.ended = true;
        return 0;
    }
    return 0;
}

}  // namespace tul::wiring_gate
