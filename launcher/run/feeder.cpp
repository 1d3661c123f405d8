#include "run/feeder.h"

#include "platform/files.h"
#include "platform/system.h"
#include "start/start.h"
#include "tell/message.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>

namespace launcher {
namespace {

// The process tells how far it has looked each time this much more has
// been looked at, and at the end.
constexpr std::uint64_t TELL_EVERY = std::uint64_t{1} << 20;

void tell(int report, const std::string& line) {
    // pipeline-host reads on until the end, so a failed write means it is
    // gone, and this process with it.
    sys::write_all(report, line.data(), line.size());
}

// Everything from 3 up is closed but `to` and `report` (both above the
// arrangement), so that the process holds no end of anything else.
void close_all_but(int to, int report) {
    std::array<int, 2> keep{to, report};
    std::sort(keep.begin(), keep.end());
    unsigned int first = 3;
    for (const int fd : keep) {
        if (fd > static_cast<int>(first)) sys::close_range(first, static_cast<unsigned int>(fd) - 1);
        first = static_cast<unsigned int>(fd) + 1;
    }
    sys::close_range(first, UINT_MAX);
}

// The process: passes the stretch on, telling how far it has got, then its
// end, and ends.
[[noreturn]] void feed_alone(int from, int to, const file_stretch& stretch, int report, pid_t host) {
    if (sys::on_parent_death(SIGKILL) != 0 || sys::parent_id() != host) sys::quit(0);
    // A write into a stage that has ended must fail, as in pipeline-host.
    // The signals that end a run end its programs, whose ends end this
    // process's work: it tells its end as ever.
    static_assert(ENDING_SIGNALS.size() == 4);
    reset_signals({SIGPIPE, ENDING_SIGNALS[0], ENDING_SIGNALS[1], ENDING_SIGNALS[2], ENDING_SIGNALS[3]});
    close_all_but(to, report);
    give_up_through(report);
    input_feed feed(from, to, stretch);
    std::uint64_t told = 0;
    while (!feed.done()) {
        std::array<pollfd, 2> fds{};
        feed.fill(fds.data());
        int ready = 0;
        const int e = sys::poll_fds(fds.data(), fds.size(), nullptr, ready);
        if (e != 0 && e != EINTR) fail("cannot wait for the input's pipe", e);
        if (e == 0) feed.serve(fds.data());
        if (feed.taken() - told >= TELL_EVERY) {
            told = feed.taken();
            tell(report, "t " + std::to_string(told) + "\n");
        }
    }
    tell(report, "t " + std::to_string(feed.taken()) + "\ne " + std::to_string(static_cast<int>(feed.problem())) +
                     " " + feed.refusal() + "\n");
    sys::quit(0);
}

}  // namespace

feeder::feeder(int from, int to, const file_stretch& stretch) {
    const sys::pipe_ends report = open_pipe();
    const pid_t host = sys::own_id();
    pid_t pid = 0;
    if (int e = sys::fork_process(pid)) fail("cannot start the feed of a part", e);
    if (pid == 0) {
        sys::close_fd(report.read);
        feed_alone(from, to, stretch, report.write, host);
    }
    sys::close_fd(report.write);
    sys::close_fd(to);
    report_ = report.read;
    if (int e = sys::set_nonblocking(report_)) fail("cannot start the feed of a part", e);
}

feeder::~feeder() {
    if (report_ >= 0) sys::close_fd(report_);
}

void feeder::fill(pollfd* fds) { fds[0] = {report_, POLLIN, 0}; }

void feeder::serve(const pollfd* fds) {
    if (fds[0].revents != 0) take_in();
}

void feeder::take_in() {
    std::array<char, 4096> buf;
    std::size_t got = 0;
    const int e = sys::read_some(report_, buf.data(), buf.size(), got);
    if (e == EAGAIN) return;
    if (e != 0) fail("cannot read what the feed of a part tells", e);
    if (got == 0) {
        close_once(report_);
        if (!ended_) give_up("the process that feeds a part of the input ended before its end");
        return;
    }
    held_.append(buf.data(), got);
    for (std::size_t newline; (newline = held_.find('\n')) != std::string::npos;) {
        take_line(held_.substr(0, newline));
        held_.erase(0, newline + 1);
    }
}

void feeder::take_line(const std::string& line) {
    // What the process gave up with is said as pipeline-host's own.
    if (line.starts_with(GAVE_UP)) give_up(line.substr(GAVE_UP.size()));
    if (line.starts_with("t ")) {
        taken_ = std::stoull(line.substr(2));
        return;
    }
    if (!line.starts_with("e ")) return;
    const std::size_t space = line.find(' ', 2);
    problem_ = static_cast<input_problem>(std::stoi(line.substr(2, space - 2)));
    refusal_ = space != std::string::npos ? line.substr(space + 1) : "";
    ended_ = true;
}

void feeder::finish() {
    while (report_ >= 0) {
        pollfd fd{report_, POLLIN, 0};
        int ready = 0;
        sys::poll_fds(&fd, 1, nullptr, ready);
        take_in();
    }
}

}  // namespace launcher
