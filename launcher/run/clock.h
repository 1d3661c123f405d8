// Points and spans of time on the monotonic clock, for the waits of
// pipeline-host.
#pragma once

#include <ctime>

namespace launcher {

// The time now. Ends pipeline-host if the clock cannot be read.
timespec now();

// The point `span` after `from`.
timespec after(const timespec& from, const timespec& span);

// The time from now until `deadline`; zero once it has passed.
timespec time_left(const timespec& deadline);

// The seconds from `from` to `to`, negative if `to` comes first.
double seconds_between(const timespec& from, const timespec& to);

}  // namespace launcher
