#include "run/input_feed.h"

#include "tell/message.h"
#include "platform/system.h"

#include <tul/lines.h>
#include <tul/wire.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace launcher {
namespace {

namespace lines = tul::lines;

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

input_start read_input_start(int from) {
    input_start start;
    char buf[tul::wire::FOREIGN_MAGIC_SPAN];
    while (start.bytes.size() < sizeof buf && !start.ended && start.error == 0) {
        std::size_t got = 0;
        start.error = sys::read_some(from, buf, sizeof buf - start.bytes.size(), got);
        start.bytes.append(buf, got);
        start.ended = start.error == 0 && got == 0;
    }
    return start;
}

input_feed::input_feed(int from, int to, const input_start& start) : from_(from), to_(to) {
    if (int e = sys::set_nonblocking(to_)) fail("cannot set up the input", e);
    taken_ = start.bytes.size();
    check(start.bytes);
    if (input_done_) return;
    if (start.error != 0) stop(input_problem::unreadable, start.error);
    else if (start.ended) end_of_input();
}

input_feed::~input_feed() { close_pipe(); }

void input_feed::fill(pollfd* fds) {
    const bool room = !input_done_ && held_.size() - sent_ < READ_SIZE;
    fds[0] = {room ? from_ : -1, POLLIN, 0};
    // With no events asked for, POLLERR still tells that the stage is gone.
    fds[1] = {to_, static_cast<short>(held_.empty() ? 0 : POLLOUT), 0};
}

void input_feed::serve(const pollfd* fds) {
    if (fds[0].revents != 0) take_in();
    // POLLERR: the first stage has ended.
    if (fds[1].revents & POLLERR) return stage_gone();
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
// one append, and keeps the start of a line not yet ended in line_. The
// first line of the chunk may go on from line_ and is checked alone; the
// rest is checked as a whole (see tul::lines::first_line_not_carried).
void input_feed::check(std::string_view chunk) {
    const char* nl = lines::find_byte(chunk.data(), chunk.data() + chunk.size(), '\n');
    const std::size_t first = nl != nullptr ? static_cast<std::size_t>(nl - chunk.data()) : chunk.size();
    if (const input_problem p = problem_in(chunk.substr(0, first)); p != input_problem::none) return stop(p);
    if (nl == nullptr) {
        line_.append(chunk);
        return;
    }
    held_.append(line_);
    line_.clear();
    held_.append(chunk.substr(0, first + 1));
    ++line_number_;
    check_from_line_start(chunk.substr(first + 1));
}

// `rest` begins a line, and line_ is empty. The whole lines before the first
// that cannot go through are held; that line stops the input, or else the
// line that `rest` leaves open waits in line_.
void input_feed::check_from_line_start(std::string_view rest) {
    const char* start = rest.data();
    const auto bad = static_cast<std::size_t>(lines::first_line_not_carried(start, start + rest.size()) - start);
    const char* last = lines::find_last_byte(start, start + bad, '\n');
    const std::size_t through = last != nullptr ? static_cast<std::size_t>(last - start) + 1 : 0;
    held_.append(rest.substr(0, through));
    line_number_ += lines::count_byte(start, start + through, '\n');
    const std::string_view open = rest.substr(through);
    if (bad < rest.size()) return stop(problem_in(open.substr(0, open.find('\n'))));
    line_.append(open);
}

// `part`: bytes of the line not yet ended, after line_.
input_problem input_feed::problem_in(std::string_view part) const {
    const char* nul = lines::find_byte(part.data(), part.data() + part.size(), lines::NUL);
    if (nul != nullptr)
        return nul == part.data() && line_.empty() ? input_problem::starts_with_nul : input_problem::holds_nul;
    if (line_.size() + part.size() > LINE_LIMIT) return input_problem::too_long;
    return input_problem::none;
}

void input_feed::stop(input_problem p, int error) {
    problem_ = p;
    const std::string line = "line " + std::to_string(line_number_);
    refusal_ = p == input_problem::unreadable
                   ? "cannot read the input at " + line + ": " + std::strerror(error) + "; the lines before it went through"
                   : line + " of the input " + reason(p) + "; the run stopped before it";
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
    const int e = sys::write_some(to_, held_.data() + sent_, held_.size() - sent_, wrote);
    if (e == EAGAIN) return;
    if (e == EPIPE) return stage_gone();
    if (e != 0) fail("cannot pass the input on", e);
    // What went is dropped once all has gone, or once it is the greater part:
    // never a shift of most of the buffer for a few bytes written.
    sent_ += wrote;
    if (sent_ == held_.size() || sent_ >= held_.size() - sent_) {
        held_.erase(0, sent_);
        sent_ = 0;
    }
}

// The first stage has ended: nothing more can reach it.
void input_feed::stage_gone() {
    held_.clear();
    sent_ = 0;
    input_done_ = true;
    close_pipe();
}

void input_feed::close_pipe() {
    if (to_ < 0) return;
    sys::close_fd(to_);
    to_ = -1;
}

}  // namespace launcher
