// How far a run with stages has got, on descriptor 2 (--progress).
//
// The measure is the input: the bytes pipeline-host has taken from its
// descriptor 0, in every part of a run split into parts. Where that is a
// regular file, what is left of it from its offset at the start is the
// total, so the line also gives the share done and the time left. The rate
// is taken over the last RATE_WINDOW_SECONDS, so that the pause after the
// wiring and changes of pace fade out of it.
//
// On a terminal one line is redrawn in place every TERMINAL_PERIOD and wiped
// at the end (and before any message of pipeline-host's, see message.h).
// Anywhere else (a log file, a pipe) a line is written every
// PLAIN_EVERY_TICKS ticks (5 seconds), and one more at the end with the
// figures of the whole run:
//   pipeline-host: 12.3 MB of 100.0 MB (12%), 45.6 MB/s, 0:02 left
//   pipeline-host: 12.3 MB, 45.6 MB/s             (input not a regular file)
//   pipeline-host: 100.0 MB of 100.0 MB (100%) in 0:03, 33.3 MB/s (closing)
// Sizes are in units of 1000 bytes (kB, MB, GB, TB). Nothing of this reaches
// descriptor 1 or changes the run's status.
#pragma once

#include "run/events.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>

namespace launcher {

constexpr timespec TERMINAL_PERIOD{0, 250'000'000};
constexpr int PLAIN_EVERY_TICKS = 20;
constexpr double RATE_WINDOW_SECONDS = 5.0;

class progress_meter : public poll_part {
public:
    // Shows the progress of a run that started at `start` by the bytes of
    // its input that `taken` tells it were taken; looks at descriptor 0 for
    // its size and at descriptor 2 for a terminal. Ends pipeline-host on
    // failure.
    progress_meter(std::function<std::uint64_t()> taken, const timespec& start);
    ~progress_meter() override;

    // Slot 0 is the timer.
    int slots() const override { return 1; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;

    // Once the run is over: wipes the line on a terminal, elsewhere writes
    // the closing line.
    void finish();

private:
    struct sample {
        timespec at;
        std::uint64_t bytes;
    };

    void tick();
    std::string amount(std::uint64_t taken) const;
    std::string current_line(const timespec& at) const;

    std::function<std::uint64_t()> taken_;
    timespec start_;
    bool terminal_ = false;
    bool sized_ = false;         // descriptor 0 is a regular file
    std::uint64_t total_ = 0;    // then: its bytes from the offset on
    int timer_fd_ = -1;
    std::uint64_t ticks_ = 0;
    std::deque<sample> recent_;  // the samples of the last RATE_WINDOW
};

}  // namespace launcher
