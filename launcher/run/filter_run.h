// A run with stages on the command line: a filter.
//
// Only the manager and the stages start. The manager reads its answers
// (dialogue_answers) from a pipe on its descriptor 0 and writes its
// transcript on descriptor 1 into the null device, or with --dialogue onto
// pipeline-host's descriptor 2. The first stage reads a pipe that input_feed
// fills from pipeline-host's descriptor 0, and is told that this descriptor
// 0 is its alone; the last stage writes a pipe that output_copy empties onto
// descriptor 1. Every stage is told that its output may wait until its input
// pauses: its one reader, the next stage or pipeline-host, is not a person
// waiting at a prompt; for the same reason it may take its input in bulk.
// Every stage's pause after its wiring ends once the manager has ended well,
// having written every descriptor pair: the stages keep the reading end of a
// pipe whose only writing end pipeline-host closes at that moment.
// Descriptor 2 stays shared. With --progress, a meter (progress.h) follows
// the input.
//
// decompress reads only what compress wrote: another tool's compressed file
// given to it is refused before anything starts, with a word on what it
// looks like, since the NUL bytes and long lines it holds would say less.
#pragma once

#include "run/input_feed.h"
#include "run/output_copy.h"
#include "run/plan.h"
#include "run/progress.h"

#include <memory>

namespace launcher {

class filter_run : public run_plan {
public:
    // Refuses foreign input to decompress (status 5, before anything has
    // started), then opens the pipes and the null device and writes the
    // manager's answers. Ends pipeline-host on failure.
    filter_run(const stage_list& stages, const options& o, const timespec& start);
    ~filter_run() override;

    const program_ends& ends() const override { return ends_; }
    void started(event_loop& loop) override;
    // The manager's orderly end lets the stages' pause after their wiring end.
    void program_ended(int index, const ending& e) override;
    // Copies the rest of the output, and tells the input's refusal and
    // whether the reader of descriptor 1 went away.
    void finish(run_result& r) override;

private:
    void close_wired_write();

    program_ends ends_{};
    int null_fd_ = -1;
    int answers_fd_ = -1;  // the manager's end of its answers pipe
    int input_fd_ = -1;    // the first stage's end of its input pipe
    int output_fd_ = -1;   // the last stage's end of its output pipe
    int wired_read_ = -1;  // the stages' end of the pipe that ends once all are wired
    int wired_write_ = -1; // its one writing end, pipeline-host's
    std::unique_ptr<input_feed> input_;
    std::unique_ptr<output_copy> output_;
    std::unique_ptr<progress_meter> progress_;  // with --progress
};

}  // namespace launcher
