// The line rules applied to the input as it comes, a stretch at a time:
// which of its bytes may go on to the first stage, and the first line that
// cannot. A stage reads lines of at most LINE_LIMIT bytes, cuts a line at
// its first NUL byte and ends its stream at a line that begins with NUL, so
// a line longer than that, or holding a NUL, cannot go through whole.
//
// The check keeps only how long the line not yet ended is so far, never its
// bytes: the caller, which knows where the stretches are, keeps those where
// it must (input_feed.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tul/wire.h>

namespace launcher {

// Longest line a stage reads whole, without its newline.
constexpr std::size_t LINE_LIMIT = tul::wire::LINE_LIMIT;

enum class input_problem { none, too_long, holds_nul, starts_with_nul, unreadable };

class line_check {
public:
    // What the next stretch holds.
    struct verdict {
        // Its first `through` bytes end the line not yet ended (if any) and
        // whole lines after it: all of them may go on.
        std::size_t through = 0;
        // Where this is not none, the line that begins at `through` cannot
        // go on, and nothing after it may; else the bytes after `through`
        // begin a line not yet ended.
        input_problem problem = input_problem::none;
    };

    // `counting`: whether the lines are counted as they pass, for line();
    // without, line() counts only those of the line not yet ended.
    explicit line_check(bool counting) : counting_(counting) {}

    // Looks at the next stretch of the input, which goes on from where the
    // last one ended. After a problem, nothing more is looked at.
    verdict look(std::string_view stretch);

    // Bytes of the line not yet ended that were looked at.
    std::size_t open() const { return open_; }

    // The number of the line not yet ended, from 1 (counting); the one that
    // a problem names.
    std::uint64_t line() const { return line_; }

private:
    input_problem problem_in(std::string_view start_of_line, bool opens_line) const;

    bool counting_;
    std::size_t open_ = 0;
    std::uint64_t line_ = 1;
};

// The words for problem `p` after "line N of the input ": "is longer than
// 1023 bytes", "holds a NUL byte", ...; "" for none and unreadable, which
// have words of their own.
std::string problem_words(input_problem p);

}  // namespace launcher
