// The input of one part of a split run, fed by a process of its own.
//
// Looking at a part's bytes costs what the kernel takes to map them and
// what the scan takes. Done by pipeline-host for every part in turn, that
// would be the one thing of a split run that does not run side by side. So
// the feed of each part (input_feed.h, over its stretch of the mapped file)
// runs in a process of its own, a copy of pipeline-host that does nothing
// else: it passes its part on into the first stage's pipe, and tells
// pipeline-host on a pipe of their own how many bytes it has looked at, and
// at the end what stopped it, if anything, in the words for it. It ends
// with its parent, and where the signals that end a run end the part's
// programs; a failure of its own it tells too, and pipeline-host says it and
// ends as one run would, with the host-failure status.
#pragma once

#include "run/events.h"
#include "run/input_feed.h"

#include <cstdint>
#include <string>

namespace launcher {

class feeder : public poll_part {
public:
    // Starts the process that passes `stretch` of the regular file `from`
    // into `to`, the first stage's input pipe, which it takes from
    // pipeline-host: `to` is closed here once the process has it. Ends
    // pipeline-host where it cannot start.
    feeder(int from, int to, const file_stretch& stretch);
    feeder(const feeder&) = delete;
    feeder& operator=(const feeder&) = delete;
    ~feeder() override;

    // Slot 0 reads what the process tells.
    int slots() const override { return 1; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;

    // Once the process has told its end: what stopped the input, if
    // anything, and the words for it (input_feed::refusal()).
    input_problem problem() const { return problem_; }
    const std::string& refusal() const { return refusal_; }

    // How many bytes the process has looked at, as far as it has told.
    std::uint64_t taken() const { return taken_; }

    // Whether the process has told its end.
    bool done() const { return ended_; }

    // Once every program has ended: takes the rest of what it tells, which
    // cannot take long (its stage is gone, so it has nothing left to pass).
    void finish();

private:
    void take_in();
    void take_line(const std::string& line);

    int report_ = -1;   // reading end of what the process tells
    std::string held_;  // of it, a line not yet whole
    std::uint64_t taken_ = 0;
    input_problem problem_ = input_problem::none;
    std::string refusal_;
    bool ended_ = false;
};

}  // namespace launcher
