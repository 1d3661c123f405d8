// The host layer's points of change for a test build, and all that the
// layer knows of them: before each transmit, receive and allocate, at a wait
// on no descriptors, and as the process ends. Which code answers is chosen
// when the library is linked (host/CMakeLists.txt): the products get
// no_seam.cpp, where nothing changes; the fault-injection build gets
// seams/fault_seam.cpp, which reads a fault plan from the environment.
#pragma once

#include <tul/host.h>

namespace tul::seam {

enum class host_call { transmit, receive, allocate };

// Counts one call of `call`. Returns the error number with which the call is
// to fail at once, doing nothing, or 0 when it is to go ahead.
int planned_error(host_call call);

// The time that a wait on no descriptors lasts when `asked` is asked for.
timeval wait_interval(const timeval& asked);

// Called as the process ends through _terminate.
void at_end();

}  // namespace tul::seam
