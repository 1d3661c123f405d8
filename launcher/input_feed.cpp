#include "input_feed.h"

#include "message.h"
#include "system.h"

#include <tul/wire.h>

#include <cerrno>
#include <cstring>

namespace launcher {
namespace {

// One read takes at most this much, and no more is read while this much
// waits for the pipe: the pipe's usual capacity.
constexpr std::size_t READ_SIZE = tul::wire::PIPE_CAPACITY;

constexpr std::string_view END_LINE = tul::wire::END_OF_STREAM_TEXT;

std::string reason(input_problem p) {
    switch (p) {
    case input_problem::too_long: return "is longer than " + std::to_string(LINE_LIMIT) + " bytes";
    case input_problem::holds_nul: return "holds a NUL byte";
    case input_problem::starts_with_nul: return "begins with a NUL byte, which would end the stream";
    default: return "";
    }
}

}  // namespace

input_feed::input_feed(int from, int to) : from_(from), to_(to) {
    if (int e = sys::set_nonblocking(to_)) fail("cannot set up the input", e);
}

input_feed::~input_feed() { close_pipe(); }

void input_feed::fill(pollfd* fds) {
    const bool room = !input_done_ && held_.size() < READ_SIZE;
    fds[0] = {room ? from_ : -1, POLLIN, 0};
    // With no events asked for, POLLERR still tells that the stage is gone.
    fds[1] = {to_, static_cast<short>(held_.empty() ? 0 : POLLOUT), 0};
}

void input_feed::serve(const pollfd* fds) {
    if (fds[0].revents != 0) take_in();
    if (fds[1].revents & POLLERR) {
        // The first stage has ended: nothing more can reach it.
        held_.clear();
        input_done_ = true;
        close_pipe();
        return;
    }
    if ((fds[1].revents & POLLOUT) != 0 && !held_.empty()) pass_on();
    if (held_.empty() && input_done_) close_pipe();
}

void input_feed::take_in() {
    char buf[READ_SIZE];
    std::size_t got = 0;
    if (const int e = sys::read_some(from_, buf, sizeof buf, got)) {
        if (e != EAGAIN) stop(input_problem::unreadable, e);
        return;
    }
    if (got == 0) return end_of_input();
    taken_ += got;
    check(std::string_view(buf, got));
}

// Moves the whole lines of `chunk` that can go through into held_, all in
// one append, and keeps the start of a line not yet ended in line_.
void input_feed::check(std::string_view chunk) {
    std::size_t at = 0;  // chunk[0, at) is whole lines that can go through
    while (at < chunk.size()) {
        const char* start = chunk.data() + at;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', chunk.size() - at));
        const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - start) : chunk.size() - at;
        const std::string_view part = chunk.substr(at, length);
        if (const input_problem p = problem_in(part); p != input_problem::none) {
            held_.append(chunk.substr(0, at));
            return stop(p);
        }
        if (nl == nullptr) {
            held_.append(chunk.substr(0, at));
            line_.append(part);
            return;
        }
        if (!line_.empty()) {
            // The line began in an earlier read (so at is 0): its start goes
            // first.
            held_.append(line_);
            line_.clear();
        }
        ++line_number_;
        at += length + 1;
    }
    held_.append(chunk);
}

// `part`: bytes of the line not yet ended, after line_.
input_problem input_feed::problem_in(std::string_view part) const {
    const void* nul = std::memchr(part.data(), '\0', part.size());
    if (nul != nullptr)
        return nul == part.data() && line_.empty() ? input_problem::starts_with_nul : input_problem::holds_nul;
    if (line_.size() + part.size() > LINE_LIMIT) return input_problem::too_long;
    return input_problem::none;
}

void input_feed::stop(input_problem p, int error) {
    problem_ = p;
    const std::string line = "line " + std::to_string(line_number_);
    if (p == input_problem::unreadable)
        say("pipeline-host: cannot read the input at " + line + ": " + std::strerror(error) +
            "; the lines before it went through\n");
    else
        say("pipeline-host: " + line + " of the input " + reason(p) + "; the run stopped before it\n");
    line_.clear();
    held_.append(END_LINE);
    input_done_ = true;
}

void input_feed::end_of_input() {
    if (!line_.empty()) {
        held_.append(line_);
        held_.push_back('\n');
        line_.clear();
    }
    held_.append(END_LINE);
    input_done_ = true;
}

void input_feed::pass_on() {
    std::size_t wrote = 0;
    const int e = sys::write_some(to_, held_.data(), held_.size(), wrote);
    if (e == EAGAIN) return;
    if (e == EPIPE) {
        held_.clear();
        input_done_ = true;
        return close_pipe();
    }
    if (e != 0) fail("cannot pass the input on", e);
    held_.erase(0, wrote);
}

void input_feed::close_pipe() {
    if (to_ < 0) return;
    sys::close_fd(to_);
    to_ = -1;
}

}  // namespace launcher
