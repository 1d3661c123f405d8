// Read-ahead on the descriptors that belong to one reader alone.
//
// The reading end of service i's channel, 2i+4, belongs to that service: the
// host gives it to no other process, so a byte this process takes off the
// channel before it is asked for can never be one that another reader was
// owed. Descriptor 0 is shared by the manager and the first stage, so it is
// read exactly as asked, unless the launcher has told the program, in the
// settings record (own_input), that nobody else reads it. On the descriptors
// read ahead, receive fills a buffer of the host's own with one read and
// serves the callers' one-byte requests from it; bytes not yet handed out
// stay there for the next receive.
//
// Where the launcher allows it (bulk_input), a program may also look at a
// buffer's bytes in place and take as many as it has used (lend_input,
// take_lent): a whole line, or a stretch of lines, per call
// instead of one byte. What it has not taken stays for the next call, and
// fdwait still counts it as waiting.
//
// The one difference a looker-on can see: bytes read ahead and never handed
// out are gone from the descriptor when the process ends, instead of left in
// it. Nobody else reads it, so in the running system nobody can miss them.
#include "read_ahead.h"

#include "input_end.h"
#include "platform.h"
#include "settings.h"
#include "write_behind.h"

#include <algorithm>
#include <array>

namespace tul::read_ahead {
namespace {

// Every channel's reading end has its buffer; descriptor 0's entry comes
// from the environment.
constexpr slot_table channel_slots() {
    slot_table t{};
    for (int fd = 0; fd < READ_AHEAD_FDS; ++fd) t[fd] = -1;
    for (int c = 0; c < CHANNELS; ++c) t[FIRST_READ_AHEAD_FD + 2 * c] = static_cast<signed char>(c);
    return t;
}

constexpr slot_table CHANNEL_SLOTS = channel_slots();

}  // namespace

constinit thread_local window windows[SLOTS] = {};
constinit thread_local slot_table slot_for_fd = CHANNEL_SLOTS;

namespace {

// A pipe's usual capacity: one read takes all that the writer has queued.
constexpr size_t BUFFER_SIZE = tul::wire::PIPE_CAPACITY;

// Static storage: the host has no heap, and the program's allocator sees only
// the program's own requests. Untouched pages of it cost nothing.
unsigned char buffers[SLOTS][BUFFER_SIZE];

// Descriptor 0 is read ahead where the launcher tells that it is this
// program's alone. Set before main, once the settings are read: every
// receive looks its slot up in the table.
[[gnu::constructor(settings::AFTER_READ_PRIORITY)]] void take_input_setting() {
    if (settings::given().own_input) slot_for_fd[0] = INPUT_SLOT;
}

// The empty buffer of `slot` filled with one read of `fd`, before which the
// held output leaves if the read would wait. A read that fails, or finds
// the end of the stream, leaves the buffer empty.
int refill(int slot, int fd) {
    window& w = windows[slot];
    size_t filled = 0;
    write_behind::before_read(fd);
    if (const int e = platform::read(fd, buffers[slot], BUFFER_SIZE, filled); e != 0) return e;
    input_end::after_read(fd, BUFFER_SIZE, filled);
    w.next = buffers[slot];
    w.end = w.next + filled;
    return 0;
}

}  // namespace

[[gnu::noinline]] int refill_and_receive(int slot, int fd, void* buf, size_t count, size_t* rx_bytes) {
    window& w = windows[slot];
    if (w.next == w.end)
        if (const int e = refill(slot, fd); e != 0) return e;
    const size_t got = std::min(count, static_cast<size_t>(w.end - w.next));
    std::copy_n(w.next, got, static_cast<unsigned char*>(buf));
    w.next += got;
    if (rx_bytes != nullptr) *rx_bytes = got;
    return 0;
}

int lent_slot(int fd) { return settings::given().bulk_input ? slot_of(fd) : -1; }

int lend(int slot, int fd, const char** bytes, size_t* count) {
    const window& w = windows[slot];
    if (w.next == w.end)
        if (const int e = refill(slot, fd); e != 0) return e;
    *bytes = reinterpret_cast<const char*>(w.next);
    *count = static_cast<size_t>(w.end - w.next);
    return 0;
}

void take(int slot, size_t count) {
    window& w = windows[slot];
    w.next += std::min(count, static_cast<size_t>(w.end - w.next));
}

}  // namespace tul::read_ahead
