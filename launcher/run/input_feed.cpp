#include "run/input_feed.h"

#include "platform/files.h"
#include "platform/system.h"
#include "start/start.h"
#include "tell/message.h"

#include <tul/lines.h>
#include <tul/wire.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace launcher {
namespace {

// One read takes at most this much, and no more is read while this much
// waits for the pipe: the pipe's usual capacity.
constexpr std::size_t READ_SIZE = tul::wire::PIPE_CAPACITY;

// A regular file is looked at this much at a time, and no further ahead of
// what has gone into the pipe than LOOK_AHEAD: far enough that a look is
// never what the stage waits for.
constexpr std::size_t LOOK_STEP = 4 * tul::wire::PIPE_CAPACITY;
constexpr std::size_t LOOK_AHEAD = 4 * LOOK_STEP;
static_assert(LOOK_STEP > tul::wire::LINE_SIZE, "a look holds at least one whole line");

constexpr std::string_view END_LINE = tul::wire::END_OF_STREAM_TEXT;

bool is_pipe(int fd) {
    sys::file_status status;
    return sys::status_of(fd, status) == 0 && status.kind == sys::file_kind::pipe;
}

// Newlines of `pages` from `from` to `to`, within it; those it cannot read
// (the file shrank) are not counted.
std::uint64_t lines_between(const mapping& pages, std::uint64_t from, std::uint64_t to) {
    std::uint64_t count = 0;
    looked_at([&] {
        for (std::uint64_t at = from; at < to;) {
            const std::string_view b = pages.bytes(at, static_cast<std::size_t>(std::min<std::uint64_t>(to - at, LOOK_STEP)));
            if (b.empty()) return;
            count += tul::lines::count_byte(b.data(), b.data() + b.size(), tul::lines::NEWLINE);
            at += b.size();
        }
    });
    return count;
}

}  // namespace

input_start read_input_start(int from) {
    input_start start;
    bool regular = false;
    std::uint64_t left = 0;
    // A regular file is read where it is, and its bytes stay in the input.
    if (bytes_left_in_file(from, regular, left) == 0 && regular) {
        std::uint64_t at = 0;
        start.error = sys::offset(from, at);
        if (start.error == 0) start.error = sys::read_at(from, at, tul::wire::FOREIGN_MAGIC_SPAN, start.bytes);
        start.ended = start.error == 0 && start.bytes.size() < tul::wire::FOREIGN_MAGIC_SPAN;
        return start;
    }
    start.taken = true;
    char buf[tul::wire::FOREIGN_MAGIC_SPAN];
    while (start.bytes.size() < sizeof buf && !start.ended && start.error == 0) {
        std::size_t got = 0;
        start.error = sys::read_some(from, buf, sizeof buf - start.bytes.size(), got);
        start.bytes.append(buf, got);
        start.ended = start.error == 0 && got == 0;
    }
    return start;
}

input_feed::input_feed(int from, int to, const input_start& start)
    : from_(from), to_(to), way_(way::copied), check_(true) {
    if (int e = sys::set_nonblocking(to_)) fail("cannot set up the input", e);
    std::uint64_t at = 0;
    bool regular = false;
    std::uint64_t left = 0;
    if (!start.taken && bytes_left_in_file(from_, regular, left) == 0 && regular && sys::offset(from_, at) == 0) {
        if (left == 0) {
            end_of_input();
            return;
        }
        auto pages = std::make_shared<const mapping>(from_, at, at + left);
        if (pages->error() == 0) {
            way_ = way::mapped;
            check_ = line_check(false);
            stretch_ = {pages, at, at + left, at};
            looked_ = move_at_ = at;
            whole_input_ = may_grow_ = true;
            return;
        }
    }
    if (is_pipe(from_)) {
        const sys::pipe_ends look = open_pipe();
        look_read_ = look.read;
        look_write_ = look.write;
        if (int e = sys::set_nonblocking(look_read_)) fail("cannot set up the input", e);
        way_ = way::teed;
    }
    taken_ = start.bytes.size();
    take(start.bytes, false);
    if (input_done_) return;
    if (start.error != 0) stop(input_problem::unreadable, 0, start.error);
    else if (start.ended) end_of_input();
}

input_feed::input_feed(int from, int to, const file_stretch& stretch)
    : from_(from), to_(to), way_(way::mapped), check_(false), stretch_(stretch), looked_(stretch.begin),
      move_at_(stretch.begin) {
    if (int e = sys::set_nonblocking(to_)) fail("cannot set up the input", e);
    if (stretch.begin == stretch.end) end_of_input();
}

input_feed::~input_feed() {
    for (const int fd : {to_, look_read_, look_write_})
        if (fd >= 0) sys::close_fd(fd);
}

void input_feed::fill(pollfd* fds) {
    std::size_t held = 0;
    for (const piece& p : queue_) held += p.bytes.size();
    bool wants_input = false;
    if (way_ == way::teed) wants_input = !input_done_ && queue_.empty();
    if (way_ == way::copied) wants_input = !input_done_ && held < READ_SIZE;
    fds[0] = {wants_input ? from_ : -1, POLLIN, 0};
    // A mapped file is looked at once there is room for what it holds.
    const bool wants_room = !queue_.empty() || (way_ == way::mapped && !input_done_);
    // With no events asked for, POLLERR still tells that the stage is gone.
    fds[1] = {to_, static_cast<short>(wants_room ? POLLOUT : 0), 0};
}

void input_feed::serve(const pollfd* fds) {
    if (fds[0].revents != 0) {
        if (way_ == way::teed) look_teed((fds[0].revents & POLLHUP) != 0);
        else look_copied();
    }
    // POLLERR: the first stage has ended.
    if (fds[1].revents & POLLERR) return stage_gone();
    if ((fds[1].revents & POLLOUT) != 0) {
        while (way_ == way::mapped && !input_done_ && queued_moved() < LOOK_AHEAD) look_mapped();
        pass_on();
    }
    if (queue_.empty() && input_done_) close_once(to_);
}

void input_feed::look_mapped() {
    if (looked_ == stretch_.end) return end_of_input();
    const std::string_view stretch =
        stretch_.pages->bytes(looked_, static_cast<std::size_t>(std::min<std::uint64_t>(stretch_.end - looked_, LOOK_STEP)));
    line_check::verdict v;
    // A file that shrank under its mapping ends where it can be read.
    if (stretch.empty() || !looked_at([&] { v = check_.look(stretch); })) {
        stretch_.end = looked_;
        may_grow_ = false;
        return end_of_input();
    }
    taken_ += stretch.size();
    queue_moved(v.through);
    if (v.problem != input_problem::none) return stop(v.problem, looked_ + v.through);
    looked_ += stretch.size();
}

void input_feed::look_teed(bool hung_up) {
    std::array<char, READ_SIZE> buf;
    std::size_t copied = 0;
    const int e = sys::tee_some(from_, look_write_, buf.size(), copied);
    if (e == EAGAIN && !hung_up) return;
    if (e == EINVAL) {
        fall_back_to_copies();
        return look_copied();
    }
    if (e != 0 && e != EAGAIN) return stop(input_problem::unreadable, check_.line(), e);
    if (copied == 0) return end_of_input();
    std::size_t got = 0;
    if (const int r = sys::read_some(look_read_, buf.data(), copied, got); r != 0 || got != copied)
        fail("cannot look at the input", r != 0 ? r : EIO);
    taken_ += got;
    take(std::string_view(buf.data(), got), true);
    pass_on();
}

void input_feed::look_copied() {
    std::array<char, READ_SIZE> buf;
    std::size_t got = 0;
    if (const int e = sys::read_some(from_, buf.data(), buf.size(), got)) {
        if (e != EAGAIN) stop(input_problem::unreadable, check_.line(), e);
        return;
    }
    if (got == 0) return end_of_input();
    taken_ += got;
    take(std::string_view(buf.data(), got), false);
    pass_on();
}

// What the check makes of `stretch`, teed or copied: the line not yet ended
// and the whole lines after it go into the pipe, in one piece where they
// are held, or moved out of the input (`in_input`: the stretch is still
// there) after what is held of the line.
void input_feed::take(std::string_view stretch, bool in_input) {
    const line_check::verdict v = check_.look(stretch);
    if (in_input) {
        if (!line_.empty()) queue_bytes(std::exchange(line_, {}));
        queue_moved(v.through);
    } else if (v.through > 0 || v.problem != input_problem::none) {
        queue_bytes(std::exchange(line_, {}) + std::string(stretch.substr(0, v.through)));
    }
    if (v.problem != input_problem::none) return stop(v.problem, check_.line());
    hold_open_line(stretch.substr(v.through), in_input);
}

// The start of the line not yet ended, held until the line is whole; from a
// pipe it is read out of the input once the bytes before it have gone, so
// that the next wait is for new bytes.
void input_feed::hold_open_line(std::string_view open, bool in_input) {
    if (open.empty()) return;
    if (!in_input) {
        line_.append(open);
        return;
    }
    piece p;
    p.to_line = open.size();
    queue_.push_back(std::move(p));
}

void input_feed::pass_on() {
    while (!queue_.empty()) {
        if (!pass_piece(queue_.front())) return;
        queue_.pop_front();
    }
}

// Moves what it can of `p` into the pipe; whether all of it has gone.
bool input_feed::pass_piece(piece& p) {
    if (p.to_line > 0) {
        // The bytes are there: tee saw them.
        std::string open(p.to_line, '\0');
        std::size_t got = 0;
        if (const int e = sys::read_some(from_, open.data(), open.size(), got); e != 0 || got != open.size())
            fail("cannot read the input", e != 0 ? e : EIO);
        line_ += open;
        return true;
    }
    if (p.moved > 0 && copies_only_) fall_back_to_copies();
    if (p.moved > 0) {
        std::size_t moved = 0;
        const int e = sys::splice_some(from_, way_ == way::mapped ? &move_at_ : nullptr, to_,
                                       static_cast<std::size_t>(p.moved), moved);
        if (e == EAGAIN) return false;
        if (e == EPIPE) {
            stage_gone();
            return false;
        }
        // Refused: the piece, and every later one, goes as bytes.
        if (e == EINVAL) {
            fall_back_to_copies();
            return false;
        }
        if (e != 0) fail("cannot pass the input on", e);
        // A file that shrank under its mapping ends where it ended.
        if (moved == 0) return true;
        p.moved -= moved;
        return p.moved == 0;
    }
    std::size_t wrote = 0;
    const int e = sys::write_some(to_, p.bytes.data(), p.bytes.size(), wrote);
    if (e == EAGAIN) return false;
    if (e == EPIPE) {
        stage_gone();
        return false;
    }
    if (e != 0) fail("cannot pass the input on", e);
    p.bytes.erase(0, wrote);
    return p.bytes.empty();
}

void input_feed::queue_bytes(std::string bytes) {
    if (bytes.empty()) return;
    piece p;
    p.bytes = std::move(bytes);
    queue_.push_back(std::move(p));
}

void input_feed::queue_moved(std::uint64_t count) {
    if (count == 0) return;
    if (!queue_.empty() && queue_.back().moved > 0) {
        queue_.back().moved += count;
        return;
    }
    piece p;
    p.moved = count;
    queue_.push_back(std::move(p));
}

std::uint64_t input_feed::queued_moved() const {
    std::uint64_t n = 0;
    for (const piece& p : queue_) n += p.moved;
    return n;
}

void input_feed::stop(input_problem p, std::uint64_t at, int error) {
    problem_ = p;
    problem_at_ = at;
    problem_error_ = error;
    line_.clear();
    queue_bytes(std::string(END_LINE));
    input_done_ = true;
}

void input_feed::end_of_input() {
    if (way_ == way::mapped) {
        // A file still growing is read on; its lines are numbered on.
        sys::file_status status;
        if (may_grow_ && sys::status_of(from_, status) == 0 && status.size > stretch_.end) {
            auto more = std::make_shared<const mapping>(from_, stretch_.end, status.size);
            if (more->error() == 0) {
                lines_before_ += lines_between(*stretch_.pages, stretch_.first_line_at, stretch_.end);
                stretch_ = {more, stretch_.end, status.size, stretch_.end};
                return;
            }
        }
        queue_moved(looked_ - move_at_ - queued_moved());
        if (check_.open() > 0) queue_bytes("\n");
    } else if (!line_.empty()) {
        queue_bytes(std::exchange(line_, {}) + "\n");
    }
    queue_bytes(std::string(END_LINE));
    input_done_ = true;
}

// The first stage has ended: nothing more can reach it.
void input_feed::stage_gone() {
    queue_.clear();
    input_done_ = true;
    close_once(to_);
}

// The kernel moves no byte so between these descriptors: from now on every
// byte is read and written, as copies.
void input_feed::fall_back_to_copies() {
    copies_only_ = true;
    for (piece& p : queue_) {
        if (p.moved == 0) continue;
        if (way_ == way::mapped) {
            const std::string_view b = stretch_.pages->bytes(move_at_, static_cast<std::size_t>(p.moved));
            if (!looked_at([&] { p.bytes.assign(b); })) p.bytes.clear();
            move_at_ += p.moved;
        } else {
            p.bytes.assign(static_cast<std::size_t>(p.moved), '\0');
            std::size_t got = 0;
            if (const int e = sys::read_some(from_, p.bytes.data(), p.bytes.size(), got); e != 0 || got != p.bytes.size())
                fail("cannot read the input", e != 0 ? e : EIO);
        }
        p.moved = 0;
    }
    if (way_ == way::teed) way_ = way::copied;
}

std::string input_feed::refusal() const {
    if (problem_ == input_problem::none) return "";
    std::uint64_t number = problem_at_;
    if (stretch_.pages) number = 1 + lines_before_ + lines_between(*stretch_.pages, stretch_.first_line_at, problem_at_);
    const std::string line = "line " + std::to_string(number);
    if (problem_ == input_problem::unreadable)
        return "cannot read the input at " + line + ": " + std::strerror(problem_error_) +
               "; the lines before it went through";
    return line + " of the input " + problem_words(problem_) + "; the run stopped before it";
}

void input_feed::leave_offset() const {
    if (whole_input_) sys::seek_to(from_, looked_);
}

}  // namespace launcher
