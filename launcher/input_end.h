// What the programs of a typed run found on descriptor 0, as their host
// layer tells it.
//
// When a program cannot read a whole line on descriptor 0, the line was too
// long or the input ended; what is left there at the end cannot tell which,
// since a user may type on after Ctrl-D. So every program that may read
// descriptor 0 (the manager, and each service, which may become the first
// stage) gets the writing end of one pipe, kept under its own number above
// the arrangement and named in its environment (TUL_HOST_INPUT_END): its
// host layer puts a byte there for its first read of descriptor 0 and each
// time what a read finds changes between bytes and the end. The programs
// read descriptor 0 in turn, so the last byte tells what the last read of
// all found. pipeline-host keeps the reading end; its own copy of the
// writing end is closed once the programs have started. Both ends are
// non-blocking, so that a full pipe drops a mark instead of holding up the
// program that writes it.
#pragma once

#include "start.h"

namespace launcher {

class input_end_report {
public:
    // Opens the pipe. Ends pipeline-host on failure.
    input_end_report();
    input_end_report(const input_end_report&) = delete;
    input_end_report& operator=(const input_end_report&) = delete;

    // What start_all gives each program: the writing end, kept.
    const program_ends& ends() const { return ends_; }

    // Closes pipeline-host's copy of the writing end, once the programs have
    // been started.
    void started();

    // Once every program has ended: whether the last read of descriptor 0
    // that a program made found its end. Never waits; a failed read ends
    // pipeline-host, as every other failed read of its own does.
    bool input_ended();

private:
    program_ends ends_{};
    int read_ = -1;
    int write_ = -1;
};

}  // namespace launcher
