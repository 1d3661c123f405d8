// Read-ahead on the descriptors that belong to one reader alone.
//
// The reading end of service i's channel, 2i+4, belongs to that service: the
// host gives it to no other process, so a byte this process takes off the
// channel before it is asked for can never be one that another reader was
// owed. Descriptor 0 is shared by the manager and the first stage, so it is
// read exactly as asked, unless the launcher has told the program, by
// TUL_HOST_OWN_INPUT=1 in its environment, that nobody else reads it. On the
// descriptors read ahead, receive fills a buffer of the host's own with one
// read and serves the callers' one-byte requests from it; bytes not yet
// handed out stay there for the next receive.
//
// The one difference a looker-on can see: bytes read ahead and never handed
// out are gone from the descriptor when the process ends, instead of left in
// it. Nobody else reads it, so in the running system nobody can miss them.
#include "read_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tul::read_ahead {
namespace {

constexpr int FIRST_READ_AHEAD_FD = 4;
constexpr int LAST_READ_AHEAD_FD = 12;
constexpr int CHANNELS = (LAST_READ_AHEAD_FD - FIRST_READ_AHEAD_FD) / 2 + 1;
// Descriptor 0's buffer comes after the channels'.
constexpr int INPUT_SLOT = CHANNELS;
constexpr int SLOTS = CHANNELS + 1;
// A pipe's usual capacity: one read takes all that the writer has queued.
constexpr size_t BUFFER_SIZE = 65536;

// The bytes of a buffer not yet handed out: from `next` to `end`.
struct window {
    const unsigned char* next;
    const unsigned char* end;
};

// Static storage: the host has no heap, and the program's allocator sees only
// the program's own requests. Untouched pages of it cost nothing.
unsigned char buffers[SLOTS][BUFFER_SIZE];

// Where each buffer stands. Thread-local only for the speed of the path every
// byte takes: in a position-independent 32-bit program an ordinary global is
// reached by first working out where the program was loaded, while a
// thread-local one is reached straight through a segment register. The
// programs run one thread, so this is the one copy.
thread_local window windows[SLOTS];
thread_local bool input_is_own = false;

// Read once, before main: the launcher hands the setting to the program alone.
[[gnu::constructor]] void read_input_setting() {
    const char* value = std::getenv(OWN_INPUT_SETTING);
    input_is_own = value != nullptr && std::string_view(value) == "1";
}

// Refills the empty buffer of `slot` with one read of `fd`, then hands out
// what receive asked for. A read that fails, or finds the end of the stream,
// leaves the buffer empty, so the next call reads again.
[[gnu::noinline]] int refill_and_receive(int slot, int fd, void* buf, size_t count, size_t* rx_bytes) {
    window& w = windows[slot];
    if (w.next == w.end) {
        size_t filled = 0;
        if (const int e = platform::read(fd, buffers[slot], BUFFER_SIZE, filled); e != 0) return e;
        w.next = buffers[slot];
        w.end = w.next + filled;
    }
    const size_t got = std::min(count, static_cast<size_t>(w.end - w.next));
    std::copy_n(w.next, got, static_cast<unsigned char*>(buf));
    w.next += got;
    if (rx_bytes != nullptr) *rx_bytes = got;
    return 0;
}

}  // namespace

int slot_of(int fd) {
    if (fd == 0) return input_is_own ? INPUT_SLOT : -1;
    const auto offset = static_cast<unsigned int>(fd - FIRST_READ_AHEAD_FD);
    if (offset > LAST_READ_AHEAD_FD - FIRST_READ_AHEAD_FD || offset % 2 != 0) return -1;
    return static_cast<int>(offset / 2);
}

int receive(int slot, int fd, void* buf, size_t count, size_t* rx_bytes) {
    // The library asks for one byte at a time, so nearly every call ends
    // here, with a byte from the buffer.
    window& w = windows[slot];
    if (count == 1 && w.next != w.end) {
        *static_cast<unsigned char*>(buf) = *w.next++;
        if (rx_bytes != nullptr) *rx_bytes = 1;
        return 0;
    }
    return refill_and_receive(slot, fd, buf, count, rx_bytes);
}

bool holds_bytes(int fd) {
    const int slot = slot_of(fd);
    return slot >= 0 && windows[slot].next != windows[slot].end;
}

}  // namespace tul::read_ahead
