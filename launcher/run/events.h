// Waiting for signals while pipeline-host moves bytes: one poll over a
// descriptor for the watched signals and the descriptors of every part that
// has bytes to move (the channels under --trace or of services not started,
// the input and output of a run with stages). Every run has one loop, with
// or without parts.
#pragma once

#include <array>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <vector>

namespace launcher {

// The signals that end a run, which pipeline-host passes on to the programs;
// with SIGCHLD, the signals it handles itself while the programs run.
constexpr std::array<int, 4> ENDING_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

constexpr bool ends_the_run(int signal) {
    for (const int s : ENDING_SIGNALS)
        if (s == signal) return true;
    return false;
}

// Something that moves bytes between descriptors while pipeline-host waits.
class poll_part {
public:
    poll_part() = default;
    poll_part(const poll_part&) = delete;
    poll_part& operator=(const poll_part&) = delete;
    virtual ~poll_part() = default;

    // How many slots fill() sets, the same each time.
    virtual int slots() const = 0;
    // Sets its slots for the next wait; a slot it does not need has fd -1.
    virtual void fill(pollfd* fds) = 0;
    // Does the work that the wait made possible; `fds` as fill() set them,
    // with the events that came.
    virtual void serve(const pollfd* fds) = 0;
    // Called once the work of a wait is done, before the next one.
    virtual void after_wait() {}
    // A signal number standing for an event of the part that ends the run
    // (SIGPIPE: the reader of descriptor 1 has gone), or 0. Taken once.
    virtual int take_ending() { return 0; }
};

class event_loop {
public:
    // Blocks the watched signals, so that none that comes once a program
    // has started is lost, and opens a descriptor for them. Ends
    // pipeline-host on failure.
    event_loop();
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;
    ~event_loop();

    // Serves `part` in every wait from now on; it must outlive the loop's use.
    void add(poll_part& part) { parts_.push_back(&part); }

    // Serves the parts until a watched signal comes, or an ending of a
    // part, whose number it stores in `signal`, or until `timeout` has
    // passed (null: no limit), then EAGAIN. Other errors are those of the
    // wait itself.
    int wait_signal(const timespec* timeout, int& signal);

private:
    int poll_once(const timespec* timeout, int& signal);

    std::vector<poll_part*> parts_;
    int signal_fd_ = -1;
};

}  // namespace launcher
