// The host layer's seam (seam.h) in the fault-injection build, for the
// robustness tests only: the environment of a program may ask that the n-th
// transmit, receive or allocate fail with a chosen error number, and that
// waits be quick. A stage pauses after its wiring so that its lines cannot
// overtake the next stage's pair; run alone, with its input in place, it has
// no one to wait for.
//
// Environment, read once before main:
//   TUL_FAULT=<plan>                 a fault plan (tul/fault_plan.h), whose
//                                    <call> is transmit, receive or allocate
//   TUL_FAULT_COUNTS="<path>"        at the end, the counts of calls of each
//                                    kind are written there, one
//                                    "<call> <count>" line per kind
//   TUL_FAULT_QUICK_WAITS=1          a wait on no descriptors lasts a
//                                    millisecond at most
// A failing call does nothing but return its error: a receive consumes no
// byte, a transmit writes none. A plan that cannot be read ends the process
// at once with fault_plan::PLAN_ERROR.
#include "seam.h"

#include <tul/fault_plan.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace tul::seam {

// Writes the counts of calls made so far to the file the environment names,
// if it names one.
void report_counts();

namespace {

using fault_plan::HOST_CALLS;

constexpr std::size_t index_of(host_call call) { return static_cast<std::size_t>(call); }

// Each call is counted, and planned, under its name in the plans' list.
static_assert(HOST_CALLS.size() == 3 && HOST_CALLS[index_of(host_call::transmit)] == "transmit" &&
              HOST_CALLS[index_of(host_call::receive)] == "receive" &&
              HOST_CALLS[index_of(host_call::allocate)] == "allocate");

fault_plan::plan the_plan;
std::array<unsigned long, HOST_CALLS.size()> counts{};
const char* counts_path = nullptr;

void write_text(int fd, std::string_view text) { fault_plan::write_text(::write, fd, text); }

[[noreturn]] void reject(const char* text) {
    write_text(2, "fault seam: cannot read TUL_FAULT=");
    write_text(2, text);
    write_text(2, "\n");
    ::_exit(fault_plan::PLAN_ERROR);
}

bool quick_waits = false;

[[gnu::constructor]] void read_plan() {
    counts_path = std::getenv("TUL_FAULT_COUNTS");
    const char* quick = std::getenv("TUL_FAULT_QUICK_WAITS");
    quick_waits = quick != nullptr && std::string_view(quick) == "1";
    const char* text = std::getenv("TUL_FAULT");
    if (text == nullptr) return;
    const auto plan = fault_plan::read(text, HOST_CALLS);
    if (!plan) reject(text);
    the_plan = *plan;
}

// A manager's main returns rather than ending through _terminate.
[[gnu::destructor]] void report_at_exit() { report_counts(); }

}  // namespace

int planned_error(host_call call) {
    const std::size_t kind = index_of(call);
    return the_plan.error_for(kind, ++counts[kind]);
}

timeval wait_interval(const timeval& asked) {
    constexpr timeval QUICK{0, 1000};
    const bool longer = asked.tv_sec > QUICK.tv_sec || asked.tv_usec > QUICK.tv_usec;
    return quick_waits && longer ? QUICK : asked;
}

void report_counts() { fault_plan::report_counts(counts_path, HOST_CALLS, counts, ::write); }

void at_end() { report_counts(); }

}  // namespace tul::seam
