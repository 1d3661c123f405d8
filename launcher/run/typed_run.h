// A typed run: no STAGE arguments. The manager holds its dialogue on
// pipeline-host's own descriptors 0 and 1, and the stages it wires read and
// write them after it; every program of the system starts.
//
// When a program cannot read a whole line on descriptor 0, the line was too
// long or the input ended; what is left there at the end cannot tell which,
// since a user may type on after Ctrl-D. So every program that may read
// descriptor 0 (the manager, and each service, which may become the first
// stage) is told, in its settings record (input_end), the writing end of one
// pipe, kept under its own number above the arrangement: its host layer
// puts a byte there for its first read of descriptor 0 and each time what a
// read finds changes between bytes and the end. The programs read
// descriptor 0 in turn, so the last byte tells what the last read of all
// found. pipeline-host keeps the reading end; its own copy of the writing
// end is closed once the programs have started. Both ends are non-blocking,
// so that a full pipe drops a mark instead of holding up the program that
// writes it.
#pragma once

#include "run/plan.h"
#include "run/system_run.h"

namespace launcher {

class typed_run : public run_plan {
public:
    // Opens the pipe and the channels, with the trace at `trace_path` (none
    // where empty). Ends pipeline-host on failure.
    typed_run(const std::string& trace_path, const timespec& start);
    ~typed_run() override;

    void start(const std::string& dir, runner& how, event_loop& loop, watch& w) override;
    // Besides the watch's and the channels' facts: whether the last read of
    // descriptor 0 found its end. Never waits; a failed read ends
    // pipeline-host, as every other failed read of its own does.
    run_result finish(watch& w) override;

private:
    bool input_ended();

    system_run programs_;
    program_ends ends_{};
    int read_ = -1;
    int write_ = -1;
};

}  // namespace launcher
