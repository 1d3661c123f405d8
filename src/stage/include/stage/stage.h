// The skeleton every pipeline stage is built on: the service side of the
// control channel, the pause after wiring, the line loop and the
// end-of-stream marker. A stage program keeps its own descriptors and state
// and supplies a line handler and its own `exit`; this library does the rest.
#pragma once

#include <cstdint>
#include <tul/libc.h>

namespace stage {

// A write descriptor of this value in the descriptor pair means: stop.
constexpr int STOP_FD = 0xFFFF;

// A line buffer: at most LINE_LIMIT bytes of text and always room for the
// NUL after them. A configuration line is read into a buffer of this size too.
constexpr tul::size_t LINE_SIZE = 1024;
constexpr unsigned int LINE_LIMIT = LINE_SIZE - 1;
constexpr char NEWLINE = '\n';

// Exit statuses of a stage that ran its line loop.
constexpr int STATUS_ENDED = 0;        // marker line read
constexpr int STATUS_READ_FAILED = 4;  // end of input, read error, over-long line

// Seconds a stage waits after its descriptor pair before its first line read.
constexpr int WIRING_WAIT_SECONDS = 2;

// The descriptor on which the service at `index` of the manager's table reads
// its control channel (and, as a later stage, its lines).
constexpr int channel_fd(int index) noexcept { return 2 * index + 4; }

// Where a wired stage writes and where it reads, in the order of the wire.
struct descriptor_pair {
    std::int32_t write_fd;
    std::int32_t read_fd;
};

// Reads the configuration line from `channel`, up to and not including its
// newline, into `config` as a NUL-terminated string. `config` is zero-filled
// first; at most LINE_LIMIT bytes are stored, so a longer line keeps its first
// LINE_LIMIT bytes and its rest stays on the channel. A failed read is not
// examined: the bytes read so far stand as the configuration.
void receive_config(int channel, char (&config)[LINE_SIZE]);

// Reads the 8-byte descriptor pair (write descriptor first, little-endian)
// from `channel`. A write descriptor of STOP_FD ends the process at once with
// status 0, writing nothing; the read descriptor is not looked at. A failed
// or short read ends the process inside receive_all (status 4 or 5).
descriptor_pair receive_pair(int channel);

// Holds the stage WIRING_WAIT_SECONDS after its pair. The manager sends the
// pairs in pipeline order without waiting for anyone, so a stage that wrote
// at once could put its lines into the next stage's channel ahead of that
// stage's own pair.
void wait_after_wiring();

// Called once for every non-empty line: `line` is NUL-terminated and
// `length` is strlen(line), the bytes before its first NUL. A handler may
// write any number of output lines, or end the process itself.
using line_handler = void (*)(const char* line, tul::size_t length);

// Reads lines from `read_fd` one by one into a zero-filled LINE_SIZE buffer
// and hands each non-empty one to `handle`; empty lines are skipped. Returns
// STATUS_ENDED at a marker line (first byte NUL), which is consumed up to its
// newline and nothing after it, and STATUS_READ_FAILED when a read fails (end
// of input, host error, or a line longer than LINE_LIMIT bytes). The caller
// passes the result to its own `exit`.
int read_lines(int read_fd, line_handler handle);

// Writes the end-of-stream marker 0x00 0x0A to `write_fd` and ends the
// process with `status`. A failed write ends it inside transmit_all instead
// (status 3). Every orderly end of a wired stage goes through here.
[[noreturn]] void end_stream(int write_fd, int status);

// True when `pattern` (NUL-terminated) occurs at some offset within the first
// `size` bytes of `buffer`. Every offset from 0 to size - strlen(pattern) is
// tried, leftmost first, with a full byte comparison; lines are at most
// LINE_LIMIT bytes, so nothing cleverer pays. Case-sensitive. An empty pattern
// occurs in every buffer; a pattern longer than `size` in none.
bool occurs(const char* pattern, const char* buffer, tul::size_t size);

}  // namespace stage
