// The host interface: the calls every program of the system rests on,
// implemented over Linux in libtul_host. Nothing above this header touches
// the platform. Each call's contract is told in full at its declaration:
//
//   _terminate   ends the process with a status, after any held output
//   transmit     writes bytes on a descriptor
//   receive      reads bytes from a descriptor; the channels' reading ends
//                are read ahead into a buffer of the host's
//   lend_input   shows the bytes read ahead for a descriptor, in place
//   take_lent    takes some of the bytes that lend_input showed
//   fdwait       waits until descriptors are ready or a time-out passes
//   allocate     obtains fresh zeroed pages
//   deallocate   gives pages back
//   printf       writes formatted text on a descriptor through transmit
//
// What the launcher knows of a run, and a program's host layer may use, comes
// in one record, tul::wire::host_settings (tul/wire.h, which also says how
// each field travels in the environment), read once, before main. A field
// outside the values below is as if it were not set, and a program started
// without the launcher gets exactly the calls described here:
//
//   own_input    flag     receive reads descriptor 0 ahead too
//   held_output  1-1023,  transmit holds the output on this descriptor
//                not 2    until the program would wait
//   bulk_input   flag     lend_input and take_lent serve the descriptors
//                         read ahead; without it they serve none
//   wiring_done  13-1023  a wait on no descriptors also ends once this
//                         descriptor (above the 0 to 12 a program starts
//                         with) has reached its end, which the host sees
//                         without reading it
//   input_end    13-1023  receive and lend_input put a byte on this
//                         descriptor each time what a read of descriptor
//                         0 finds, bytes or the end, is not what the read
//                         before it found; nothing else changes
//
// The first four change what a program reads and when its output leaves;
// pipeline-host sets them only for the stages of a run with stages. The last
// changes nothing the program sees, and pipeline-host sets it alone for
// every program of a typed run. A parent other than pipeline-host that sets
// the first four for every program it starts changes what a program reads
// and when its output leaves: a program that shares its descriptor 0 with
// another reader takes bytes meant for that reader, and output held for a
// person at a prompt waits until the program would wait.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tul {

using size_t = std::size_t;
static_assert(sizeof(size_t) == 4, "the system's target is 32-bit");
static_assert(sizeof(int) == 4, "the system's target is 32-bit");
static_assert(sizeof(void*) == 4, "the system's target is 32-bit");

// The platform's page: allocate hands out memory in whole pages, and the
// allocator cuts them up.
constexpr size_t PAGE_SIZE = 4096;

// Time-interval record of the host, both fields signed 32-bit.
struct timeval {
    std::int32_t tv_sec;   // whole seconds
    std::int32_t tv_usec;  // microseconds
};

// A set of descriptors for fdwait: bit (fd % 32) of word (fd / 32).
struct fdset {
    static constexpr int MAX_FDS = 1024;
    std::uint32_t bits[MAX_FDS / 32];
};

// Ends the process at once with `status`. Never returns. Output the host
// holds (see transmit) is written first; when that write fails, or an
// earlier write of held output failed and was not yet reported, the process
// says so on descriptor 2 and ends with status 3, the status of a failed
// write in the runtime library, in place of `status`.
[[noreturn]] void _terminate(unsigned int status);

// Writes up to `count` bytes of `buf` to `fd`. On success returns 0 and stores
// in *tx_bytes the count written, at least 1 when `count` is above 0 (it may
// be less than asked). On failure returns the platform's first error number
// other than an interruption by a signal; a write to a pipe without readers
// is such a failure (EPIPE), never a signal. Like receive, it waits on a
// descriptor that someone else set non-blocking.
//
// One descriptor may be named by the launcher (held_output, above): what is
// written there is held in a buffer of the host's, and written in one piece
// once the program would wait, for input that has not come (receive, or
// fdwait with a time-out other than zero) or for its end (_terminate), or
// once the buffer is full. A piece of half the buffer or more is not held: it is written at
// once, after what was held. A transmit there reports every byte it holds as
// written. A failed write of held bytes drops them and is reported by the
// transmit that made it, or else by the next transmit on that descriptor or
// by _terminate.
int transmit(int fd, const void* buf, size_t count, size_t* tx_bytes);

// Reads up to `count` bytes from `fd` into `buf`, waiting until at least one
// has come. Returns 0 with *rx_bytes the count read (0 means the stream has
// ended), or a positive error number: the first error of the platform's read
// other than an interruption by a signal, which the host hides. On the
// reading end of a channel (4, 6, 8, 10, 12), which only its own service
// reads, the host takes what the channel holds into a buffer of its own and
// serves later calls from it; bytes it took and never handed out are lost
// when the process ends. Descriptor 0 is read the same way where the
// launcher tells that it is the program's alone (own_input). Every other
// descriptor gives exactly the bytes asked for and no more. Held output (see
// transmit) is written before a read that finds nothing ready on `fd`.
//
// Where the launcher has named (input_end) the writing end of a pipe of its
// own, the host tells there what its reads of descriptor 0 find (here and in
// lend_input): for the first read, and for every read that finds
// otherwise than the one before, it writes one byte, INPUT_READ_MARK when
// the read gave bytes and INPUT_ENDED_MARK when it found the end of the
// stream (tul/wire.h). A read that fails, or asks for nothing, tells
// nothing; a write there that fails is ignored, a full pipe included: the
// host itself never waits for room there. pipeline-host's writing end is
// non-blocking, so such a write fails at once; the host cannot make it so,
// as the programs of a run share it, and on an end left blocking the write
// waits as any write does. All the setting adds is those one-byte writes
// there, nothing on descriptors 0 to 12: the caller sees the same bytes and
// results as without it.
int receive(int fd, void* buf, size_t count, size_t* rx_bytes);

// Input in bulk. Where the launcher allows it (bulk_input), a program may
// look at the bytes that the host holds read ahead for `fd` (see receive)
// instead of taking them one call per byte: lend_input
// stores in *bytes and *count the bytes held and not yet taken, after one
// read of `fd` when none are held (a count of 0 then means the stream has
// ended). They stay where they are until the next receive, lend_input or
// take_lent on `fd`. Returns 0, the read's error number, or ENOTSUP when
// `fd` is not lent (not allowed, or a descriptor not read ahead): then
// nothing has been read and the program reads as ever. With `bytes` null it
// only answers, 0 or ENOTSUP, and reads nothing.
int lend_input(int fd, const char** bytes, size_t* count);

// Takes the first `count` bytes that the last lend_input on `fd` lent (never
// more than it lent): the next receive or lend_input goes on after them.
void take_lent(int fd, size_t count);

// Waits until a descriptor of `readfds` (below `nfds`) can be read, one of
// `writefds` written, or `timeout` has passed. A descriptor whose bytes wait
// in the host's buffer (see receive) can be read at once: fdwait then only
// asks the platform which other descriptors are ready now, without waiting.
// Held output (see transmit) is written before any wait. Null sets watch
// nothing; a null time-out waits without limit. Stores the number of ready
// descriptors in *readyfds when that is not null. Returns 0 or a positive
// error number. compress asks it, with a zero time-out (a question that never
// waits), whether its input has more now; the runtime library's sleep is the
// only caller that waits in it.
//
// With no descriptors it waits the whole time-out, also across signals,
// unless the launcher has named (wiring_done) the reading end of a pipe
// whose writers it closes once no program is still owed its wiring: such a
// wait also ends once every writer of that pipe is gone and it holds no
// byte. The host reads nothing from it: a descriptor that holds
// bytes, or that cannot be watched, leaves the whole time-out to run.
int fdwait(int nfds, fdset* readfds, fdset* writefds, const timeval* timeout, int* readyfds);

// Obtains `length` bytes (a positive multiple of PAGE_SIZE) of fresh memory
// that begins on a page boundary and reads as zero; stores its address in
// *addr. `is_executable` must be 0. Returns 0, or a positive error number.
int allocate(size_t length, int is_executable, void** addr);

// Gives back `length` bytes at `addr`, which allocate handed out. Returns 0,
// or a positive error number.
int deallocate(void* addr, size_t length);

// Writes `format` on `fd`, replacing %s (a NUL-terminated string), %u (32-bit
// unsigned decimal) and %d (32-bit signed decimal) by the next argument, and
// "%%" by one percent sign. The whole text has gone through transmit when it
// returns; there is no length limit and no allocation. Returns the number of
// bytes written, or -1 when a write failed (the rest is then dropped).
int printf(int fd, const char* format, ...);

}  // namespace tul
