// Inside the host layer: the end of the pause after a stage's wiring
// (wiring_gate.cpp).
#pragma once

#include <tul/host.h>

namespace tul::wiring_gate {

// Whether the launcher named a descriptor whose end ends the pause.
bool named();

// Waits `interval`, or until the named descriptor has ended, whichever comes
// first; a signal does not shorten it. A descriptor that cannot be watched,
// or that holds bytes, leaves the whole interval to run; none is read.
// Returns 0 or the first error other than an interruption.
int wait(const timeval& interval);

}  // namespace tul::wiring_gate
