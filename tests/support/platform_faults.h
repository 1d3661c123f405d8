// Failures of the platform's own calls, beneath the host layer: a small
// library that takes the place of the C library's read, write, mmap, munmap,
// select, poll, nanosleep, splice and tee in a process, counts every call, and makes the
// calls a plan names fail with a chosen error number without doing anything.
//
// A program started with the library preloaded (LD_PRELOAD) takes its plan
// from the environment, read once before main:
//   TUL_PLATFORM_FAULT=<plan>     a fault plan (tul/fault_plan.h), whose
//                                 <call> is one of the calls above
//   TUL_PLATFORM_COUNTS="<path>"  as the process ends, one "<call> <count>"
//                                 line per kind is written there
// A plan it cannot read ends the process at once with the fault plan's
// PLAN_ERROR. A test that links the library is planned through the
// functions below instead.
#pragma once

#include <cstddef>
#include <string>

namespace platform_faults {

enum class call { read, write, mmap, munmap, select, poll, nanosleep, splice, tee };
inline constexpr std::size_t CALL_KINDS = 9;

const char* name_of(call c);

struct plan {
    call kind = call::read;
    unsigned long n = 0;  // 0: nothing fails
    bool lasting = false;
    int error = 0;
};

// The plan as TUL_PLATFORM_FAULT spells it.
std::string text_of(const plan& p);

// From now on, the n-th next call of p.kind fails (1: the very next one).
void set(const plan& p);

// Calls of `kind` made so far in this process.
unsigned long count(call kind);

}  // namespace platform_faults
