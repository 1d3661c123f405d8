#include "run/channels.h"

#include "platform/files.h"
#include "tell/message.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace launcher {
namespace {

// One read takes at most this much from a writers' pipe.
constexpr std::size_t READ_SIZE = 1 << 14;

// After its reader has ended, at most this much more is taken from a
// channel for the trace before it is closed: a writer that never stops must
// not keep pipeline-host reading.
constexpr std::size_t DRAIN_LIMIT = 1 << 17;

// Slots of a wait: two per channel.
constexpr int from_writers_slot(int channel) { return 2 * channel; }
constexpr int to_reader_slot(int channel) { return 2 * channel + 1; }

// The trace file's descriptor, opened before anything starts so that a bad
// name costs no run.
int open_trace_file(const std::string& path) {
    int fd = -1;
    if (int e = sys::open_for_writing(path, fd)) fail("cannot open the trace file '" + path + "'", e);
    if (int e = sys::move_at_or_above(fd, FIRST_FREE_FD, fd)) fail("cannot open the trace file '" + path + "'", e);
    return fd;
}

// One of pipeline-host's own ends, which must never make it wait: the
// programs' ends stay blocking.
void own_end(int fd) {
    if (int e = sys::set_nonblocking(fd)) fail("cannot set up a channel", e);
}

}  // namespace

channel_part::channel_part(const program_set& started, const std::string& trace_path, const timespec& start)
    : trace_path_(trace_path) {
    if (!trace_path.empty()) trace_ = std::make_unique<trace>(open_trace_file(trace_path), start);
    for (int i = 0; i < CHANNEL_COUNT; ++i) open_channel(i, started[program_of(i)]);
}

void channel_part::open_channel(int i, bool runs) {
    const sys::pipe_ends writers = open_pipe();
    program_ends_[i].write = writers.write;
    if (runs && !trace_) {
        program_ends_[i].read = writers.read;
        return;
    }
    channel& c = channels_[i];
    c.from_writers = writers.read;
    own_end(c.from_writers);
    if (!runs) return;
    const sys::pipe_ends reader = open_pipe();
    program_ends_[i].read = reader.read;
    c.to_reader = reader.write;
    own_end(c.to_reader);
}

void channel_part::started() {
    for (sys::pipe_ends& ends : program_ends_) {
        close_once(ends.read);
        close_once(ends.write);
    }
}

void channel_part::fill(pollfd* fds) {
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        const channel& c = channels_[i];
        const bool room = c.held.size() < HOLD_LIMIT;
        fds[from_writers_slot(i)] = {room ? c.from_writers : -1, POLLIN, 0};
        // With no events asked for, POLLERR still tells that the reader is gone.
        fds[to_reader_slot(i)] = {c.to_reader, static_cast<short>(c.held.empty() ? 0 : POLLOUT), 0};
    }
}

void channel_part::serve(const pollfd* fds) {
    // What came in is recorded before any reader's end that was noticed in
    // the same wait: the bytes were written before the end was seen.
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        if (fds[from_writers_slot(i)].revents != 0) take_in(i);
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        if (fds[to_reader_slot(i)].revents & POLLERR) {
            reader_gone(i);
            continue;
        }
        channel& c = channels_[i];
        // Nobody reads an absorbed channel.
        if (c.to_reader < 0) c.held.clear();
        if (!c.held.empty()) pass_on(i);
        end_when_through(i);
    }
}

void channel_part::after_wait() {
    if (trace_) trace_->flush();
}

// One read of what the writers have put into channel i, at most `size`
// bytes into `buf`: the bytes read, or 0 when there are none for now or the
// last writer has closed the channel, whose end is then recorded. A failed
// read ends pipeline-host.
std::size_t channel_part::read_writers(int i, char* buf, std::size_t size) {
    channel& c = channels_[i];
    std::size_t got = 0;
    const int e = sys::read_some(c.from_writers, buf, size, got);
    if (e == EAGAIN) return 0;
    if (e != 0) fail("cannot read a control channel", e);
    if (got == 0) {
        c.writers_done = true;
        close_once(c.from_writers);
        if (trace_) trace_->ended(i);
    }
    return got;
}

void channel_part::take_in(int i) {
    channel& c = channels_[i];
    char buf[READ_SIZE];
    const std::size_t room = HOLD_LIMIT - c.held.size();
    const std::size_t got = read_writers(i, buf, room < sizeof buf ? room : sizeof buf);
    if (got == 0) return;
    const std::string_view bytes(buf, got);
    if (trace_) trace_->crossed(i, bytes);
    c.held.append(bytes);
}

void channel_part::pass_on(int i) {
    channel& c = channels_[i];
    std::size_t wrote = 0;
    const int e = sys::write_some(c.to_reader, c.held.data(), c.held.size(), wrote);
    if (e == EAGAIN) return;
    if (e == EPIPE) return reader_gone(i);
    if (e != 0) fail("cannot write into a control channel", e);
    c.held.erase(0, wrote);
}

// The reader sees the end of its input only after the last byte.
void channel_part::end_when_through(int i) {
    channel& c = channels_[i];
    if (c.writers_done && c.held.empty()) close_once(c.to_reader);
}

// Takes what the writers have put in but nobody will read, for the trace.
// Returns how much it took.
std::size_t channel_part::drain(int i) {
    const channel& c = channels_[i];
    std::size_t taken = 0;
    char buf[READ_SIZE];
    while (c.from_writers >= 0 && taken < DRAIN_LIMIT) {
        // Nothing more for now ends the draining, as does the writers' end.
        const std::size_t got = read_writers(i, buf, sizeof buf);
        if (got == 0) break;
        if (trace_) trace_->crossed(i, std::string_view(buf, got));
        taken += got;
    }
    return taken;
}

// From now on a write into the channel fails, as it would on a plain pipe
// whose reader has ended.
void channel_part::reader_gone(int i) {
    channel& c = channels_[i];
    const std::size_t lost = c.held.size() + drain(i);
    close_once(c.from_writers);
    close_once(c.to_reader);
    c.held.clear();
    if (trace_) trace_->reader_gone(i, lost);
}

void channel_part::finish(run_result& r) {
    // Every program has ended, so every writer has closed its channel. A
    // reader's end still open is that of a reader that ended before
    // pipeline-host noticed; a channel that no program reads (a service
    // that was not started) may still hold its last bytes and its end, which
    // the last program's end can come before.
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        if (channels_[i].to_reader >= 0) reader_gone(i);
        else drain(i);
    }
    if (!trace_) return;
    const int e = trace_->finish();
    r.trace_failed = e != 0;
    if (r.trace_failed)
        say("pipeline-host: cannot write the trace file '" + trace_path_ + "': " + std::strerror(e) + "\n");
}

}  // namespace launcher
