// The channels of the services that a run with stages does not start.
//
// The manager sends each of them its stop message all the same, as in every
// run: pipeline-host holds the reading end in the service's place and drops
// what arrives, so that no write into such a channel waits or fails. (Under
// --trace the relay does the same, and records the bytes first.)
#pragma once

#include "events.h"
#include "start.h"

#include <array>

namespace launcher {

class unused_channels : public poll_part {
public:
    // Takes from `c` the reading end of each channel whose service is not in
    // `started`, leaving -1 there, so that closing `c` leaves it open.
    unused_channels(channels& c, const program_set& started);
    ~unused_channels() override;

    int slots() const override { return CHANNEL_COUNT; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;

private:
    std::array<int, CHANNEL_COUNT> readers_{};  // -1 where a service reads, or once the writers are gone
};

}  // namespace launcher
