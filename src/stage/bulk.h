// Inside the stage library: the line loops over input the host lends, and
// the step that every line loop, theirs and stage.cpp's, ends a line with
// (bulk.cpp).
#pragma once

#include "stage/line_stream.h"

#include <string_view>

namespace stage {

// A line read whole, `line` its bytes before its newline with a NUL after
// them, as the line rules (tul/lines.h) say: an empty one is skipped, one
// that begins with NUL ends the stream (false), and of any other the text is
// handed to `handle` as line `number`.
bool hand_on(std::string_view line, unsigned int number, line_handler handle);

}  // namespace stage

namespace stage::bulk {

// Whether the host lends `fd`'s input (asks, reads nothing).
bool lent(int fd);

// read_lines over lent input: each line copied out of the host's buffer.
stream_end read_lines(int read_fd, line_handler handle, before_read_hook before_read);

// filter_lines over lent input, for a pattern that is not empty.
int filter_lines(int read_fd, int write_fd, const char* pattern, keep what);

}  // namespace stage::bulk
