#include "run/line_check.h"

#include <tul/lines.h>

namespace launcher {
namespace {

namespace lines = tul::lines;

}  // namespace

line_check::verdict line_check::look(std::string_view stretch) {
    const char* begin = stretch.data();
    const char* end = begin + stretch.size();
    const char* newline = lines::find_byte(begin, end, lines::NEWLINE);
    // The first line may go on from the last stretch, and is checked alone.
    const std::size_t first = newline != nullptr ? static_cast<std::size_t>(newline - begin) : stretch.size();
    if (const input_problem p = problem_in(stretch.substr(0, first), open_ == 0); p != input_problem::none)
        return {0, p};
    if (newline == nullptr) {
        open_ += stretch.size();
        return {};
    }
    open_ = 0;
    // The rest begins a line, and is checked as a whole (see
    // tul::lines::first_line_not_carried): the whole lines before the
    // first that cannot go through may go, and that line stops the input.
    const char* rest = newline + 1;
    const char* bad = lines::first_line_not_carried(rest, end);
    const char* last = lines::find_last_byte(rest, bad, lines::NEWLINE);
    const char* through = last != nullptr ? last + 1 : rest;
    if (counting_) line_ += 1 + lines::count_byte(rest, through, lines::NEWLINE);
    const auto at = static_cast<std::size_t>(through - begin);
    if (bad < end) {
        const char* line_end = lines::find_byte(through, end, lines::NEWLINE);
        return {at, problem_in(std::string_view(through, (line_end != nullptr ? line_end : end) - through), true)};
    }
    open_ = static_cast<std::size_t>(end - through);
    return {at, input_problem::none};
}

// `part`: bytes of the line not yet ended, after the open() looked at
// before; `opens_line`: they are its first.
input_problem line_check::problem_in(std::string_view part, bool opens_line) const {
    const char* nul = lines::find_byte(part.data(), part.data() + part.size(), lines::NUL);
    if (nul != nullptr)
        return nul == part.data() && opens_line ? input_problem::starts_with_nul : input_problem::holds_nul;
    if ((opens_line ? 0 : open_) + part.size() > LINE_LIMIT) return input_problem::too_long;
    return input_problem::none;
}

std::string problem_words(input_problem p) {
    switch (p) {
    case input_problem::too_long: return "is longer than " + std::to_string(LINE_LIMIT) + " bytes";
    case input_problem::holds_nul: return "holds a NUL byte";
    case input_problem::starts_with_nul: return "begins with a NUL byte, which would end the stream";
    default: return "";
    }
}

}  // namespace launcher
