// Inside the stage library: the line loops over input the host lends
// (bulk.cpp).
#pragma once

#include "stage/stage.h"

namespace stage::bulk {

// Whether the host lends `fd`'s input (asks, reads nothing).
bool lent(int fd);

// read_lines over lent input: each line copied out of the host's buffer.
stream_end read_lines(int read_fd, line_handler handle, before_read_hook before_read);

// filter_lines over lent input, for a pattern that is not empty.
int filter_lines(int read_fd, int write_fd, const char* pattern, keep what);

}  // namespace stage::bulk
