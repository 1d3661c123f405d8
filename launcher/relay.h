// The control channels under --trace: pipeline-host stands in the middle of
// each one and records what crosses it.
//
// Channel i is then two pipes. The writers' ends (descriptor 2i+3 in the
// programs) lead into the first, which only pipeline-host reads; it passes
// every byte on, in the order it came, into the second, whose reading end is
// service i's descriptor 2i+4, and records it in the trace on the way. What
// the programs see stays the same:
//   - the reader gets the same bytes in the same order, and the end of its
//     input once every writer has closed the channel and all bytes are
//     through;
//   - once the reader has ended, pipeline-host closes its reading end of the
//     writers' pipe, so that a write into the channel fails (EPIPE) from the
//     moment pipeline-host notices, instead of filling the pipe.
// At most HOLD_LIMIT bytes per channel wait inside pipeline-host: a reader
// that falls behind holds its writers back, as a plain pipe would. The
// channel of a service that the run does not start has no reader's pipe:
// what crosses it is recorded and dropped, as unused_channels drops it
// without a trace.
#pragma once

#include "events.h"
#include "start.h"
#include "trace.h"

#include <array>
#include <cstddef>
#include <string>

namespace launcher {

constexpr std::size_t HOLD_LIMIT = tul::wire::PIPE_CAPACITY;

class relay : public poll_part {
public:
    // Opens the channels' pipes; those of the services not in `started`
    // lead nowhere. Ends pipeline-host on failure.
    relay(trace& t, const program_set& started);

    // The ends that start_all gives the programs, laid out as open_channels
    // lays out plain channels. The caller closes them once the programs
    // have been started.
    const channels& program_ends() const { return program_ends_; }

    // Two slots per channel: the writers' pipe, the reader's pipe.
    int slots() const override { return 2 * CHANNEL_COUNT; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;
    // The trace is written out whenever pipeline-host is about to wait, so
    // that it can be followed while the run goes on.
    void after_wait() override { trace_.flush(); }

    // Once every program has ended: records what was put into the channels
    // but never read, and ends the trace. Returns 0 or the error that kept
    // the trace from being written whole.
    int finish();

private:
    struct channel {
        int from_writers = -1;  // pipeline-host's reading end of the writers' pipe
        int to_reader = -1;     // pipeline-host's writing end of the reader's pipe
        std::string held;       // read from the writers, not yet passed on
        bool writers_done = false;
        bool has_reader = true; // its service was started
    };

    std::size_t read_writers(int i, char* buf, std::size_t size);
    void take_in(int i);
    void pass_on(int i);
    std::size_t drain(int i);
    void reader_gone(int i);
    void end_when_through(int i);

    trace& trace_;
    channels program_ends_{};
    std::array<channel, CHANNEL_COUNT> channels_{};
};

}  // namespace launcher
