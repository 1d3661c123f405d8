#include "input_feed.h"

#include "message.h"
#include "system.h"

#include <tul/wire.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace launcher {
namespace {

// The start of the first line of `lines` (whole lines, each with its
// newline) that cannot go through, or lines.size(): the line that holds the
// first NUL, or an earlier one longer than LINE_LIMIT. Over-long lines are
// found without a look at every newline: a line that starts at s is short
// enough exactly when a newline lies among the LINE_LIMIT + 1 bytes from s,
// and every line that starts before the last such newline ends by it.
std::size_t first_bad_line(std::string_view lines) {
    std::size_t limit = lines.size();
    if (const void* nul = std::memchr(lines.data(), '\0', lines.size()); nul != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - lines.data());
        const auto* before = static_cast<const char*>(::memrchr(lines.data(), '\n', at));
        limit = before != nullptr ? static_cast<std::size_t>(before - lines.data()) + 1 : 0;
    }
    for (std::size_t s = 0; s < limit;) {
        const std::size_t window = std::min(LINE_LIMIT + 1, limit - s);
        const auto* nl = static_cast<const char*>(::memrchr(lines.data() + s, '\n', window));
        if (nl == nullptr) return s;
        s = static_cast<std::size_t>(nl - lines.data()) + 1;
    }
    return limit;
}

// Newlines in `text`, four bytes at a time: a byte of a word equals the
// newline exactly when it is zero after the word is xored with newlines, and
// each such byte is counted in its own lane of a second word.
std::uint64_t count_newlines(std::string_view text) {
    constexpr std::uint32_t NEWLINES = 0x0A0A0A0Au, LOW7 = 0x7F7F7F7Fu;
    constexpr std::size_t LANE_ROUNDS = 255;  // a lane holds at most 255
    std::uint64_t count = 0;
    std::size_t at = 0;
    while (text.size() - at >= sizeof(std::uint32_t)) {
        std::uint32_t lanes = 0;
        for (std::size_t round = 0; round < LANE_ROUNDS && text.size() - at >= sizeof(std::uint32_t); ++round) {
            std::uint32_t w;
            std::memcpy(&w, text.data() + at, sizeof w);
            const std::uint32_t x = w ^ NEWLINES;
            lanes += (~(((x & LOW7) + LOW7) | x) >> 7) & 0x01010101u;
            at += sizeof w;
        }
        count += (lanes & 0xFFu) + ((lanes >> 8) & 0xFFu) + ((lanes >> 16) & 0xFFu) + (lanes >> 24);
    }
    for (; at < text.size(); ++at) count += text[at] == '\n' ? 1 : 0;
    return count;
}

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

input_feed::input_feed(int from, int to, bool to_decompress) : from_(from), to_(to), to_decompress_(to_decompress) {
    if (int e = sys::set_nonblocking(to_)) fail("cannot set up the input", e);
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
    head_.append(buf, std::min(got, tul::wire::FOREIGN_MAGIC_SPAN - head_.size()));
    check(std::string_view(buf, got));
}

// Moves the whole lines of `chunk` that can go through into held_, all in
// one append, and keeps the start of a line not yet ended in line_. The
// first line of the chunk may go on from line_ and is checked alone; the
// rest is checked as a whole (see first_bad_line).
void input_feed::check(std::string_view chunk) {
    const auto* nl = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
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

// `rest` begins a line, and line_ is empty.
void input_feed::check_from_line_start(std::string_view rest) {
    const auto* last = static_cast<const char*>(::memrchr(rest.data(), '\n', rest.size()));
    const std::size_t whole = last != nullptr ? static_cast<std::size_t>(last - rest.data()) + 1 : 0;
    const std::size_t bad = first_bad_line(rest.substr(0, whole));
    const std::size_t through = bad < whole ? bad : whole;
    held_.append(rest.substr(0, through));
    line_number_ += count_newlines(rest.substr(0, through));
    if (bad < whole) {
        const std::string_view line = rest.substr(bad, rest.find('\n', bad) - bad);
        return stop(problem_in(line));
    }
    const std::string_view tail = rest.substr(whole);
    if (const input_problem p = problem_in(tail); p != input_problem::none) return stop(p);
    line_.append(tail);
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
        say("pipeline-host: " + line + " of the input " + reason(p) + "; the run stopped before it\n" +
            foreign_hint());
    line_.clear();
    held_.append(END_LINE);
    input_done_ = true;
}

// People feed decompress other tools' compressed files, which hold NUL bytes
// and long lines; the line refused then says little about what is wrong.
std::string input_feed::foreign_hint() const {
    const char* words = to_decompress_ ? tul::wire::foreign_format_of(head_) : nullptr;
    if (words == nullptr) return "";
    return "pipeline-host: the input looks like " + std::string(words) + ", not a stream that compress wrote\n";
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
