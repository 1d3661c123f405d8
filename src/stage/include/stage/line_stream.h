// What a stage's line loops speak in: the handler a line goes to, how a
// stream ended, the hook before a read, what a filter keeps, and the statuses
// a loop ends with. The skeleton (stage.h) gives them to the programs, and
// the library's loops over lent input (bulk.h), which the skeleton calls, take
// them from here, so that the library's includes run one way. The numbers are
// the wire contract's (tul/wire.h).
#pragma once

#include <tul/libc.h>
#include <tul/wire.h>

namespace stage {

using tul::wire::LINE_LIMIT;
using tul::wire::LINE_SIZE;
using tul::wire::NEWLINE;

// Exit statuses of a stage that ran its line loop.
constexpr int STATUS_ENDED = tul::wire::stage_status::ENDED;
constexpr int STATUS_READ_FAILED = tul::wire::stage_status::READ_FAILED;

// Called once for every non-empty line: `line` is NUL-terminated and
// `length` is strlen(line), the bytes before its first NUL. `number` counts
// the lines read so far, this one included, empty lines too, from 1: the line
// a person would count to. A handler may write any number of output lines,
// or end the process itself.
using line_handler = void (*)(const char* line, tul::size_t length, unsigned int number);

// How a line stream ended.
struct stream_end {
    int status;          // STATUS_ENDED or STATUS_READ_FAILED
    unsigned int lines;  // lines read: empty lines and the marker line included, a failed read not
};

// Called before a line read that may wait for input: a stage that holds
// output back sends it here.
using before_read_hook = void (*)();

// What a fast filter passes on.
enum class keep { lines_with, lines_without };

}  // namespace stage
