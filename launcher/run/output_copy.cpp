#include "run/output_copy.h"

#include "tell/message.h"
#include "platform/files.h"
#include "platform/system.h"

#include <tul/wire.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <string_view>

namespace launcher {
namespace {

// The pipe's usual capacity: one read takes all that the last stage queued.
constexpr std::size_t READ_SIZE = tul::wire::PIPE_CAPACITY;

constexpr std::string_view MARKER = tul::wire::END_OF_STREAM_TEXT;

// How many bytes at the end of `s` may be the start of the marker that ends
// the output: they wait until more comes or the output ends.
std::size_t marker_tail(std::string_view s) {
    if (s.ends_with(MARKER)) return MARKER.size();
    if (s.ends_with(MARKER.substr(0, 1))) return 1;
    return 0;
}

}  // namespace

output_copy::output_copy(int from, int to, held_budget* budget)
    : from_(from), to_(to), buffer_(2 * READ_SIZE), budget_(budget),
      shares_screen_(sys::is_terminal(to) && same_file(to, tul::wire::STANDARD_ERROR)) {
    if (int e = sys::set_nonblocking(from_)) fail("cannot set up the output", e);
}

output_copy::~output_copy() { close_pipe(); }

void output_copy::fill(pollfd* fds) {
    if (dropping_ || holding()) {
        const bool room = dropping_ || budget_->left >= READ_SIZE;
        fds[0] = {room ? from_ : -1, POLLIN, 0};
        fds[1] = {-1, POLLOUT, 0};
        return;
    }
    const bool room = held().size() < READ_SIZE && !moving_;
    fds[0] = {room ? from_ : -1, POLLIN, 0};
    const bool ready = !gone_ && (moving_ || held().size() > marker_tail(held()));
    fds[1] = {ready ? to_ : -1, POLLOUT, 0};
}

void output_copy::serve(const pollfd* fds) {
    if (dropping_ || holding()) {
        if (fds[0].revents != 0) take_in();
        return;
    }
    // Room on descriptor 1, or POLLERR there: its reader has gone.
    const bool writable = fds[1].revents != 0;
    // A move that waited for room is tried again, and fails if the reader
    // has gone; bytes are moved only while none are held: those go first.
    if (moving_ ? writable : fds[0].revents != 0) {
        if (moves_ && !gone_ && held().empty()) move_on();
        else take_in();
    }
    // While the run goes on, a write on descriptor 1 must not wait: then
    // pipeline-host stays free to serve its signals and the input.
    if (writable && !moving_) pass_on(write_room(to_));
}

void output_copy::take_turn() {
    if (!holding()) return;
    // What it holds is written from now on: the budget has it back, for the
    // parts that still wait.
    budget_->left += held().size();
    budget_ = nullptr;
}

void output_copy::drop() {
    take_turn();
    dropping_ = true;
    moving_ = false;
    drop_held();
}

bool output_copy::done() const {
    if (from_ >= 0) return false;
    return dropping_ || gone_ || held().empty() || held() == MARKER;
}

std::string_view output_copy::held_text() const {
    const std::string_view h = held();
    return h.ends_with(MARKER) ? h.substr(0, h.size() - MARKER.size()) : h;
}

// Moves all but the last two bytes that have come out of the pipe onto
// descriptor 1, and reads those two, or reads where descriptor 1 takes no
// moved bytes.
void output_copy::move_on() {
    moving_ = false;
    std::uint64_t waiting = 0;
    if (sys::bytes_queued(from_, waiting) != 0 || waiting <= MARKER.size()) {
        take_in();
        return;
    }
    if (shares_screen_) wipe_in_place();
    std::size_t moved = 0;
    const int e = sys::splice_some(from_, nullptr, to_, static_cast<std::size_t>(waiting) - MARKER.size(), moved);
    if (e == EAGAIN) {
        moving_ = true;
        return;
    }
    if (e == EPIPE) {
        gone_ = true;
        return;
    }
    if (e == EINVAL) {
        moves_ = false;
        take_in();
        return;
    }
    if (e != 0) fail("cannot write the output", e);
}

int output_copy::take_ending() {
    if (!gone_ || ending_taken_) return 0;
    ending_taken_ = true;
    return SIGPIPE;
}

// Reads once; false at the end of the pipe.
bool output_copy::take_in() {
    // Room for a whole read after what is held: made by moving what is held
    // to the front, or, while it holds, by growing.
    if (buffer_.size() - end_ < READ_SIZE) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        if (buffer_.size() - end_ < READ_SIZE) buffer_.resize(end_ + READ_SIZE);
    }
    std::size_t got = 0;
    const int e = sys::read_some(from_, buffer_.data() + end_, READ_SIZE, got);
    if (e == EAGAIN) return true;
    if (e != 0) fail("cannot read the last stage's output", e);
    if (got == 0) {
        close_pipe();
        return false;
    }
    // Once the reader has gone, or the run needs no more, the rest is only
    // taken out of the stage's way.
    if (gone_ || dropping_) return true;
    end_ += got;
    if (holding()) budget_->left -= got < budget_->left ? got : budget_->left;
    return true;
}

// Writes up to `limit` of the bytes held, keeping back a possible marker.
void output_copy::pass_on(std::size_t limit) {
    const std::size_t ready = held().size() - marker_tail(held());
    if (gone_ || ready == 0) return;
    if (shares_screen_) wipe_in_place();
    std::size_t wrote = 0;
    const int e = sys::write_some(to_, held().data(), ready < limit ? ready : limit, wrote);
    if (e == EPIPE) {
        gone_ = true;
        drop_held();
        return;
    }
    if (e != 0 && e != EAGAIN) fail("cannot write the output", e);
    start_ += wrote;
    if (start_ == end_) drop_held();
}

void output_copy::finish() {
    // A part whose output is read, not written, only takes in the rest.
    if (holding() || dropping_) {
        while (from_ >= 0 && take_in()) {
        }
        return;
    }
    while (from_ >= 0) {
        while (!gone_ && held().size() > marker_tail(held())) pass_on(READ_SIZE);
        if (!take_in()) break;
    }
    while (!gone_ && held().size() > marker_tail(held())) pass_on(READ_SIZE);
    // What is still held is the marker, or a NUL that began no marker.
    if (gone_ || held() == MARKER) return;
    if (shares_screen_) wipe_in_place();
    if (const int e = sys::write_all(to_, held().data(), held().size()); e == EPIPE) gone_ = true;
    else if (e != 0) fail("cannot write the output", e);
}

void output_copy::drop_held() {
    start_ = end_ = 0;
    // A buffer grown to hold a part's output goes back to its usual size.
    if (buffer_.size() > 2 * READ_SIZE) {
        buffer_.resize(2 * READ_SIZE);
        buffer_.shrink_to_fit();
    }
}

void output_copy::close_pipe() {
    if (from_ < 0) return;
    sys::close_fd(from_);
    from_ = -1;
}

}  // namespace launcher
