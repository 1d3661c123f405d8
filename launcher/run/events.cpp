/*
 * Waits in one poll on the signal descriptor and the slots of the added parts, lets the parts
 * work, and hands the caller a signal number. wait_signal repeats poll_once for as long as that
 * returns EINTR, which covers both an interrupted poll and a round that only moved bytes.
 */
#include "run/events.h"

#include "run/clock.h"
#include "tell/message.h"
#include "start/start.h"
#include "platform/system.h"

#include <cerrno>

namespace launcher {

namespace {

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (const int s : ENDING_SIGNALS) sigaddset(&set, s);
    return set;
}

}  // namespace

event_loop::event_loop() {
    const sigset_t watched = watched_signals();
    if (int e = sys::block_signals(watched)) fail("cannot block signals", e);
    int fd = -1;
    if (int e = sys::open_signal_fd(watched, fd)) fail("cannot watch signals", e);
    if (int e = sys::move_at_or_above(fd, FIRST_FREE_FD, signal_fd_)) fail("cannot watch signals", e);
}

event_loop::~event_loop() { sys::close_fd(signal_fd_); }

int event_loop::wait_signal(const timespec* timeout, int& signal) {
    // Fixed once, so that rounds of moving bytes do not lengthen the wait: of 5 s, a first round
    // of 2 s leaves 3 s.
    const timespec deadline = timeout != nullptr ? after(now(), *timeout) : timespec{};
    for (;;) {
        const timespec left = timeout != nullptr ? time_left(deadline) : timespec{};
        const int e = poll_once(timeout != nullptr ? &left : nullptr, signal);
        for (poll_part* p : parts_) p->after_wait();
        if (e != EINTR) return e;
    }
}

// One wait and the work it makes possible. EINTR: nothing for the caller yet.
int event_loop::poll_once(const timespec* timeout, int& signal) {
    std::vector<pollfd> fds(1);
    fds[0] = {signal_fd_, POLLIN, 0};
    for (poll_part* p : parts_) {
        const std::size_t first = fds.size();
        fds.resize(first + static_cast<std::size_t>(p->slots()));
        p->fill(&fds[first]);
    }
    int ready = 0;
    if (int e = sys::poll_fds(fds.data(), fds.size(), timeout, ready)) return e;
    if (ready == 0) return EAGAIN;

    // Slot 0 is the signal descriptor's; parts of 10 and 1 slots start at 1 and 11.
    std::size_t first = 1;
    for (poll_part* p : parts_) {
        p->serve(&fds[first]);
        first += static_cast<std::size_t>(p->slots());
    }
    // A part's ending goes before a signal, which stays unread in the descriptor for the next
    // call.
    for (poll_part* p : parts_) {
        if (const int ending = p->take_ending()) {
            signal = ending;
            return 0;
        }
    }
    if ((fds[0].revents & POLLIN) == 0) return EINTR;
    const int e = sys::take_signal(signal_fd_, signal);
    // EAGAIN would tell the caller that its timeout has passed.
    return e == EAGAIN ? EINTR : e;
}

}  // namespace launcher
