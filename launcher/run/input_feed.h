// The user's input on its way to the first stage, in a run with stages.
//
// pipeline-host reads descriptor 0 in large reads and passes the lines on
// into a pipe that is the first stage's descriptor 0, checking each line as
// it passes: a stage reads lines of at most LINE_LIMIT bytes, cuts a line at
// its first NUL byte and ends its stream at a line that begins with NUL. A
// line the pipeline cannot carry whole stops the input before that line:
// the lines before it go through, then the end-of-stream line, and the
// feed keeps the words that say which line it was and why, for
// pipeline-host to say once the lines before it are out. A last line
// without a newline gets one. At the end of the input the end-of-stream line
// (NUL, newline) follows, so every stage ends in order.
#pragma once

#include "run/events.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tul/wire.h>

namespace launcher {

// Longest line a stage reads whole, without its newline.
constexpr std::size_t LINE_LIMIT = tul::wire::LINE_LIMIT;

enum class input_problem { none, too_long, holds_nul, starts_with_nul, unreadable };

// The input's first bytes, read before anything starts: at most
// FOREIGN_MAGIC_SPAN, fewer where the input ended (`ended`) or a read failed
// (`error`) first.
struct input_start {
    std::string bytes;
    bool ended = false;
    int error = 0;
};

input_start read_input_start(int from);

class input_feed : public poll_part {
public:
    // Reads `from`, after `start` where its first bytes were read already;
    // writes into `to`, pipeline-host's end of the first stage's input pipe,
    // which it owns from now on and sets non-blocking.
    input_feed(int from, int to, const input_start& start = {});
    ~input_feed() override;

    // Slot 0 reads the input, slot 1 writes into the pipe.
    int slots() const override { return 2; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;

    // What stopped the input before its end, or none.
    input_problem problem() const { return problem_; }

    // The words that tell it, without "pipeline-host: " and the newline:
    // "line 3 of the input is longer than 1023 bytes; the run stopped
    // before it". Empty while problem() is none.
    const std::string& refusal() const { return refusal_; }

    // How many bytes have been read from `from` so far.
    std::uint64_t taken() const { return taken_; }

private:
    void take_in();
    void pass_on();
    void check(std::string_view chunk);
    void check_from_line_start(std::string_view rest);
    input_problem problem_in(std::string_view part) const;
    void stop(input_problem p, int error = 0);
    void end_of_input();
    void stage_gone();
    void close_pipe();

    int from_;
    int to_;
    std::string held_;  // checked whole lines, the first sent_ bytes already in the pipe
    std::size_t sent_ = 0;
    std::string line_;  // the checked start of the line not yet ended
    std::uint64_t line_number_ = 1;  // of the line not yet ended
    std::uint64_t taken_ = 0;
    bool input_done_ = false;        // nothing more is read from `from`
    input_problem problem_ = input_problem::none;
    std::string refusal_;
};

}  // namespace launcher
