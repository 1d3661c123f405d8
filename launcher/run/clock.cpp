/*
 * Does its arithmetic by turning each timespec into one signed count of nanoseconds and, where a
 * timespec is wanted, splitting the result again.
 */
#include "run/clock.h"

#include "tell/message.h"
#include "platform/system.h"

namespace launcher {
namespace {

constexpr long long NANOS_PER_SECOND = 1000000000LL;

long long nanos_of(const timespec& t) { return static_cast<long long>(t.tv_sec) * NANOS_PER_SECOND + t.tv_nsec; }

// Takes no negative count: division truncates toward zero, so -1 would give tv_nsec -1, which is
// not valid. 2500000000 gives 2 s and 500000000 ns.
timespec from_nanos(long long nanos) {
    return {static_cast<time_t>(nanos / NANOS_PER_SECOND), static_cast<long>(nanos % NANOS_PER_SECOND)};
}

}  // namespace

timespec now() {
    timespec t{};
    if (int e = sys::now(t)) fail("cannot read the clock", e);
    return t;
}

timespec after(const timespec& from, const timespec& span) { return from_nanos(nanos_of(from) + nanos_of(span)); }

timespec time_left(const timespec& deadline) {
    const long long left = nanos_of(deadline) - nanos_of(now());
    return from_nanos(left < 0 ? 0 : left);
}

double seconds_between(const timespec& from, const timespec& to) {
    return static_cast<double>(nanos_of(to) - nanos_of(from)) / static_cast<double>(NANOS_PER_SECOND);
}

}  // namespace launcher
