// Inside the stage library: finding bytes a word at a time (scan.cpp).
#pragma once

#include <tul/libc.h>

namespace stage::scan {

// The first byte equal to `c` in [from, to), or nullptr. Reads nothing
// outside the range.
const char* find_byte(const char* from, const char* to, char c);

// The last byte equal to `c` in [from, to), or nullptr.
const char* find_last_byte(const char* from, const char* to, char c);

}  // namespace stage::scan
