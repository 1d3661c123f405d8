// Output held back while more input waits.
//
// A stage writes each kept line with a write of its own. When its reader is
// another stage, or the launcher copying the last stage's output, nobody is
// served by lines leaving one by one while the stage still has input it can
// read at once: each write costs a system call here and a wake-up of the
// reader. So on the one descriptor the launcher names in the settings
// record (held_output), the host gathers what is written and writes it in
// one piece when the program is about to wait: for input that has not come
// yet, or for nothing, at its end. A line thus never waits on input that is not
// there: what a stage passes on leaves as soon as its input pauses.
//
// Nothing is lost and no failure passes for success: a write of held bytes
// that fails is reported by the transmit that made it, or, when it was made
// before a wait, by the next transmit on that descriptor or by _terminate.
#include "write_behind.h"

#include "platform.h"
#include "settings.h"

#include <tul/wire.h>

#include <algorithm>
#include <cerrno>

namespace tul::write_behind {
namespace {

// A pipe's usual capacity: one write fills what the reader takes in one read.
constexpr size_t BUFFER_SIZE = tul::wire::PIPE_CAPACITY;

// A piece this large gains nothing from waiting here (decompress's groups of
// lines are such pieces): it leaves at once, after what is held, and is not
// copied first.
constexpr size_t WRITTEN_AT_ONCE = BUFFER_SIZE / 2;

// Invariants: `held` bytes of `buffer` wait, and only where the launcher
// named a descriptor (held_fd()); `unreported` is nonzero only while
// nothing is held, since a failed write drops what was held and the next
// transmit reports it before it holds more.
struct held_output {
    size_t held = 0;
    int unreported = 0;
};

held_output out;
unsigned char buffer[BUFFER_SIZE];

// Writes every held byte; what is held is gone either way. Returns 0 or the
// error of the write that failed.
int write_held() {
    size_t done = 0;
    int error = 0;
    while (done < out.held && error == 0) {
        size_t sent = 0;
        error = platform::write(held_fd(), buffer + done, out.held - done, sent);
        // A write that takes nothing of a nonzero count would never end.
        if (error == 0 && sent == 0) error = EIO;
        done += sent;
    }
    out.held = 0;
    return error;
}

// A write made before a wait has no caller to report to.
void write_held_before_waiting() {
    if (out.held == 0) return;
    out.unreported = write_held();
}

}  // namespace

int held_fd() { return settings::given().held_output; }

bool holds(int fd) { return held_fd() != wire::NO_FD && fd == held_fd(); }

int transmit(const void* buf, size_t count, size_t* tx_bytes) {
    if (out.unreported != 0) {
        const int error = out.unreported;
        out.unreported = 0;
        return error;
    }
    if (count > BUFFER_SIZE - out.held || count >= WRITTEN_AT_ONCE)
        if (const int error = write_held(); error != 0) return error;
    if (count >= WRITTEN_AT_ONCE) {
        size_t sent = 0;
        const int error = platform::write(held_fd(), buf, count, sent);
        if (error == 0 && tx_bytes != nullptr) *tx_bytes = sent;
        return error;
    }
    const auto* bytes = static_cast<const unsigned char*>(buf);
    std::copy_n(bytes, count, buffer + out.held);
    out.held += count;
    if (tx_bytes != nullptr) *tx_bytes = count;
    return 0;
}

void before_read(int fd) {
    if (out.held != 0 && !platform::readable_now(fd)) write_held_before_waiting();
}

void before_wait() { write_held_before_waiting(); }

int settle() {
    if (out.held != 0) return write_held();
    const int error = out.unreported;
    out.unreported = 0;
    return error;
}

}  // namespace tul::write_behind
