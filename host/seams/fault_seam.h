// Fault injection beneath the system calls, for the robustness tests only.
// The host layer's faults build (CMake option TUL_HOST=faults) compiles
// fault_seam.cpp into it; there, the environment of a program may ask that the
// n-th transmit, receive or allocate fail with a chosen error number. The
// normal build compiles every use of this header away: it has neither the
// code nor any reading of the environment.
#pragma once

#include <tul/host.h>

namespace tul::fault_seam {

// TUL_FAULT_SEAM comes from host/CMakeLists.txt as 0 or 1; this is its only
// use.
inline constexpr bool ENABLED = TUL_FAULT_SEAM != 0;

enum class host_call { transmit, receive, allocate };

// Counts one call of `call`. Returns the error number with which the plan
// makes this call fail, or 0 when the call is to go ahead.
int planned_error(host_call call);

// The time a wait on no descriptors lasts when `asked` is asked for: a
// millisecond at most when the environment asks for quick waits, else
// `asked`. A stage pauses after its wiring so that its lines cannot
// overtake the next stage's pair; run alone, with its input in place, it has
// no one to wait for.
timeval wait_interval(const timeval& asked);

// Writes the counts of calls made so far to the file the environment names,
// if it names one. Called as the process ends, whichever way it ends.
void report_counts();

}  // namespace tul::fault_seam
