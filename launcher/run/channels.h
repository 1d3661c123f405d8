// The five control channels of a run of the system's programs, in every kind
// of run.
//
// Channel i is service i's: what is written on descriptor 2i+3 is read on
// 2i+4, by service i alone. Each channel is one of three kinds:
//   - plain: one pipe whose ends only the programs hold once they have
//     started; pipeline-host keeps nothing of it;
//   - relayed (under --trace, when its service runs): two pipes, with
//     pipeline-host in the middle. The writers' ends lead into the first,
//     which only pipeline-host reads; it passes every byte on, in the order
//     it came, into the second, whose reading end is service i's, and
//     records it in the trace on the way. The reader gets the same bytes in
//     the same order, and the end of its input once every writer has closed
//     the channel and all bytes are through; once the reader has ended,
//     pipeline-host closes its reading end of the writers' pipe, so that a
//     write into the channel fails (EPIPE) from the moment it notices,
//     instead of filling the pipe. At most HOLD_LIMIT bytes per channel wait
//     inside pipeline-host: a reader that falls behind holds its writers
//     back, as a plain pipe would;
//   - absorbed (its service is not started, in a run with stages): the
//     manager sends it its stop message all the same, as in every run, and
//     pipeline-host reads the channel in the service's place and drops what
//     arrives, recorded first under --trace, so that no write into it waits
//     or fails.
#pragma once

#include "run/events.h"
#include "start/start.h"
#include "run/trace.h"
#include "tell/verdict.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace launcher {

constexpr std::size_t HOLD_LIMIT = tul::wire::PIPE_CAPACITY;

class channel_part : public poll_part {
public:
    // Opens the channels of a run that starts `started`, and the trace at
    // `trace_path` (none where it is empty), whose times count from `start`.
    // A trace file that cannot be opened ends pipeline-host, before anything
    // has started; so does any other failure.
    channel_part(const program_set& started, const std::string& trace_path, const timespec& start);

    // The ends that start_all gives the programs.
    const channels& program_ends() const { return program_ends_; }

    // Once the programs have started: closes pipeline-host's copies of
    // their ends, so that a reader sees the end of its input once its
    // writers are gone, and a writer fails once its reader is gone.
    void started();

    // Two slots per channel: the writers' pipe, the reader's pipe.
    int slots() const override { return 2 * CHANNEL_COUNT; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;
    // The trace is written out whenever pipeline-host is about to wait, so
    // that it can be followed while the run goes on.
    void after_wait() override;

    // Once every program has ended: records what was put into the channels
    // but never read, ends the trace, and tells whether it could be written
    // whole (r.trace_failed), saying so at once where it could not.
    void finish(run_result& r);

private:
    struct channel {
        int from_writers = -1;  // pipeline-host's reading end of the writers' pipe: relayed or absorbed
        int to_reader = -1;     // pipeline-host's writing end of the reader's pipe: relayed
        std::string held;       // read from the writers, not yet passed on
        bool writers_done = false;
    };

    void open_channel(int i, bool runs);
    std::size_t read_writers(int i, char* buf, std::size_t size);
    void take_in(int i);
    void pass_on(int i);
    std::size_t drain(int i);
    void reader_gone(int i);
    void end_when_through(int i);

    std::string trace_path_;
    std::unique_ptr<trace> trace_;  // under --trace
    channels program_ends_{};
    std::array<channel, CHANNEL_COUNT> channels_{};
};

}  // namespace launcher
