/*
 * Turns a running count of input bytes into the progress line. The event loop waits on a timer
 * through fill() and passes its expiry to serve(), whose tick() samples the count, trims old
 * samples and then redraws the line on a terminal or, on some ticks only, writes it out.
 * current_line() takes its rate from the oldest sample kept, finish() from the start of the run.
 * The callback's count must never fall, since differences of it are unsigned.
 */
#include "run/progress.h"

#include "run/clock.h"
#include "tell/message.h"
#include "start/start.h"
#include "platform/files.h"
#include "platform/system.h"

#include <tul/wire.h>

#include <array>
#include <cmath>

namespace launcher {
namespace {

using tul::wire::STANDARD_ERROR;
using tul::wire::STANDARD_INPUT;
constexpr double BYTES_PER_MB = 1e6;

// "12.3" for 123 tenths.
std::string tenths_text(std::uint64_t tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// "512 B", "12.3 kB", "4.0 GB": one decimal from 1000 bytes on.
std::string size_text(std::uint64_t bytes) {
    constexpr std::array<const char*, 4> UNITS{"kB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + " B";
    // 12345678 bytes pass kB, as 12345 still reaches 1000, and stop at MB; the half unit added
    // rounds 123.46 tenths to 123, so "12.3 MB".
    std::uint64_t unit_bytes = 1000;
    std::size_t unit = 0;
    while (bytes / unit_bytes >= 1000 && unit + 1 < UNITS.size()) {
        unit_bytes *= 1000;
        ++unit;
    }
    return tenths_text((bytes * 10 + unit_bytes / 2) / unit_bytes) + " " + UNITS[unit];
}

std::string rate_text(double bytes_per_second) {
    return tenths_text(static_cast<std::uint64_t>(std::llround(bytes_per_second * 10 / BYTES_PER_MB))) + " MB/s";
}

std::string two_digits(std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// "0:07", "12:30", "1:02:03".
std::string duration_text(double seconds) {
    // Rounded before it is split up, so the seconds never show as 60: 59.6 gives "1:00".
    const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
    const std::string secs = two_digits(whole % 60);
    if (whole < 3600) return std::to_string(whole / 60) + ":" + secs;
    return std::to_string(whole / 3600) + ":" + two_digits(whole / 60 % 60) + ":" + secs;
}

// The share of `total` done, in whole percent, at most 100 (a file may grow
// while it is read).
std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
    // Also keeps a total of 0 from becoming the divisor: an empty file counts as 100.
    if (done >= total) return 100;
    return done * 100 / total;
}

}  // namespace

// Calls `taken` at once, so what it reads must be ready by now. With 1 MB taken and 99 MB left,
// the total is 100 MB.
progress_meter::progress_meter(std::function<std::uint64_t()> taken, const timespec& start)
    : taken_(std::move(taken)), start_(start) {
    terminal_ = sys::is_terminal(STANDARD_ERROR);
    // A descriptor 0 that cannot be looked at is read all the same: only
    // the total is unknown.
    if (bytes_left_in_file(STANDARD_INPUT, sized_, total_) != 0) sized_ = false;
    // What the feed took before, to tell the input's kind, counts in both.
    total_ += taken_();
    int fd = -1;
    if (int e = sys::open_timer(TERMINAL_PERIOD, fd)) fail("cannot set up the progress display", e);
    if (int e = sys::move_at_or_above(fd, FIRST_FREE_FD, timer_fd_)) fail("cannot set up the progress display", e);
    recent_.push_back({start_, 0});
}

progress_meter::~progress_meter() {
    if (timer_fd_ >= 0) sys::close_fd(timer_fd_);
}

void progress_meter::fill(pollfd* fds) { fds[0] = {timer_fd_, POLLIN, 0}; }

void progress_meter::serve(const pollfd* fds) {
    if ((fds[0].revents & POLLIN) == 0) return;
    // The read clears the timer, which poll would otherwise report again at once. Several expiries
    // in one read make one tick.
    std::uint64_t expiries = 0;
    std::size_t got = 0;
    if (sys::read_some(timer_fd_, &expiries, sizeof expiries, got) == 0 && got == sizeof expiries) tick();
}

void progress_meter::tick() {
    ++ticks_;
    const timespec at = now();
    // Trimming stops at the newest sample at least a window old, so the rate spans the full window
    // once the run has lasted that long.
    recent_.push_back({at, taken_()});
    while (recent_.size() > 2 && seconds_between(recent_[1].at, at) >= RATE_WINDOW_SECONDS) recent_.pop_front();
    if (terminal_)
        draw_in_place(current_line(at));
    else if (ticks_ % PLAIN_EVERY_TICKS == 0)
        say(current_line(at) + "\n");
}

// "12.3 MB", or with a total "12.3 MB of 100.0 MB (12%)".
std::string progress_meter::amount(std::uint64_t taken) const {
    std::string text = size_text(taken);
    if (sized_) text += " of " + size_text(total_) + " (" + std::to_string(percent(taken, total_)) + "%)";
    return text;
}

std::string progress_meter::current_line(const timespec& at) const {
    const std::uint64_t taken = taken_();
    const double seconds = seconds_between(recent_.front().at, at);
    const double rate = seconds > 0 ? static_cast<double>(taken - recent_.front().bytes) / seconds : 0.0;
    std::string line = "pipeline-host: " + amount(taken) + ", " + rate_text(rate);
    // A zero rate would divide by zero, and a file that grew past its total would wrap the
    // subtraction.
    if (sized_ && rate > 0 && taken < total_)
        line += ", " + duration_text(static_cast<double>(total_ - taken) / rate) + " left";
    return line;
}

void progress_meter::finish() {
    if (terminal_) return wipe_in_place();
    const double seconds = seconds_between(start_, now());
    const std::uint64_t taken = taken_();
    say("pipeline-host: " + amount(taken) + " in " + duration_text(seconds) + ", " +
        rate_text(seconds > 0 ? static_cast<double>(taken) / seconds : 0.0) + "\n");
}

}  // namespace launcher
