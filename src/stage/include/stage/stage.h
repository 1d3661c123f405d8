// The skeleton every pipeline stage is built on: the service side of the
// control channel, the pause after wiring, the line loop and the
// end-of-stream marker. A stage program keeps its own state and supplies a
// line handler and its own `exit`; this library does the rest. The numbers
// it speaks are the wire contract's (tul/wire.h); what its line loops speak
// in, the handler's type among them, is in stage/line_stream.h.
#pragma once

#include "stage/line_stream.h"

#include <cstdint>
#include <tul/libc.h>
#include <tul/wire.h>

namespace stage {

using tul::wire::descriptor_pair;
using tul::wire::STOP_FD;

// Seconds a stage waits after its descriptor pair before its first line read.
using tul::wire::WIRING_WAIT_SECONDS;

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

// The same, for a stage that keeps its descriptors in two variables: reads
// the pair from `read_fd`, then puts its write half into `write_fd` and its
// read half into `read_fd`.
void receive_pair(std::int32_t& read_fd, std::int32_t& write_fd);

// Holds the stage WIRING_WAIT_SECONDS after its pair. The manager sends the
// pairs in pipeline order without waiting for anyone, so a stage that wrote
// at once could put its lines into the next stage's channel ahead of that
// stage's own pair. In a filter run the launcher knows when the manager has
// sent them all, and the host ends the wait then (see tul::fdwait).
void wait_after_wiring();

// The whole opening of service `id` on its own channel, in the order of the
// wire: its configuration line (only when its entry in the wire's table takes
// one) into `config`, or dropped in the form without it; its pair (a stop
// ends the process there with status 0, nothing written); then the wait.
// Returns the pair. A program names itself through the template forms, which
// exist only in the form that fits its entry.
descriptor_pair wire_up(int id, char (&config)[LINE_SIZE]);
descriptor_pair wire_up(int id);

template <int ID>
    requires(tul::wire::takes_config(ID))
descriptor_pair wire_up(char (&config)[LINE_SIZE]) {
    return wire_up(ID, config);
}

template <int ID>
    requires(!tul::wire::takes_config(ID))
descriptor_pair wire_up() {
    return wire_up(ID);
}

// Reads lines from `read_fd` one by one into a LINE_SIZE buffer, each line
// followed by a NUL, and hands each non-empty one to `handle`; empty lines are
// skipped. Where the host lends the input (see tul::lend_input), each line is
// copied whole out of the host's buffer instead of taken one byte per call;
// what the handler sees is the same. Ends with STATUS_ENDED at a marker line
// (first byte NUL), which is consumed up to its newline and nothing after it,
// and with STATUS_READ_FAILED when a read fails (end of input, host error, or
// a line longer than LINE_LIMIT bytes). `before_read`, when not null, runs
// before each read that may wait: before every line read byte by byte, and,
// where the host lends the input, only once the bytes lent are all taken
// (while a line's bytes wait there, reading it cannot wait). The caller
// passes the status to its own `exit`.
stream_end read_lines(int read_fd, line_handler handle, before_read_hook before_read = nullptr);

// Writes the end-of-stream marker 0x00 0x0A to `write_fd` and ends the
// process with `status`. A failed write ends it inside transmit_all instead
// (status 3). Every orderly end of a wired stage goes through here.
[[noreturn]] void end_stream(int write_fd, int status);

// True when `pattern` (NUL-terminated) occurs at some offset within the first
// `size` bytes of `buffer`: the answer of trying every offset from 0 to
// size - strlen(pattern) with a full byte comparison. Case-sensitive. An
// empty pattern occurs in every buffer; a pattern longer than `size` in none.
bool occurs(const char* pattern, const char* buffer, tul::size_t size);

// The line loop of a filter that passes on, of every non-empty line, the
// lines that hold `pattern` (keep::lines_with) or those that do not, each
// written as `handle` writes it: the line's text up to its first NUL, then a
// newline. Where the host lends the input (see tul::lend_input), whole
// stretches of lines are searched at once and the kept ones leave in
// stretches; otherwise it is read_lines with `handle`. Either way the lines
// written, where the stream ends and the status (STATUS_ENDED at the marker,
// STATUS_READ_FAILED on a failed read or an over-long line) are the same.
int filter_lines(int read_fd, int write_fd, const char* pattern, keep what, line_handler handle);

}  // namespace stage
