// The plumbing of a run with stages on the command line.
//
// The manager reads its answers (dialogue_answers) from a pipe on its
// descriptor 0 and writes its transcript on descriptor 1 into the null
// device, or with --dialogue onto pipeline-host's descriptor 2. The first
// stage reads a pipe that input_feed fills from pipeline-host's descriptor 0,
// and is told that this descriptor 0 is its alone; the last stage writes a
// pipe that output_copy empties onto descriptor 1. Every stage is told that
// its output may wait until its input pauses: its one reader, the next stage
// or pipeline-host, is not a person waiting at a prompt; for the same reason
// it may take its input in bulk. Every stage's pause after its wiring ends
// once the manager has ended well, having written every descriptor pair: the
// stages keep the reading end of a pipe whose only writing end
// pipeline-host closes at that moment. The services that are no stage are
// not started (unused_channels.h). Descriptor 2 stays shared.
#pragma once

#include "events.h"
#include "input_feed.h"
#include "output_copy.h"
#include "stages.h"
#include "start.h"
#include "verdict.h"

#include <optional>

namespace launcher {

class filter_plumbing {
public:
    // Opens the pipes and the null device and writes the manager's answers.
    // `start`: the input's first bytes, where they were read already. Ends
    // pipeline-host on failure.
    filter_plumbing(const stage_list& stages, bool show_dialogue, const input_start& start);
    filter_plumbing(const filter_plumbing&) = delete;
    filter_plumbing& operator=(const filter_plumbing&) = delete;

    // What start_all gives each program on descriptors 0 and 1.
    const program_ends& ends() const { return ends_; }

    // Closes pipeline-host's copies of the programs' ends, once they have
    // been started, and adds the input and the output to `loop`.
    void started(event_loop& loop);

    // Called with each program's end as it is taken: the manager's orderly
    // end lets the stages' pause after their wiring end.
    void program_ended(int index, const ending& e);

    // Once every program has ended: copies the rest of the output.
    void finish();

    input_problem input() const { return input_->problem(); }
    const std::string& refusal() const { return input_->refusal(); }
    const input_feed& feed() const { return *input_; }
    bool output_reader_gone() const { return output_->reader_gone(); }

private:
    void close_wired_write();

    program_ends ends_{};
    int null_fd_ = -1;
    int answers_fd_ = -1;  // the manager's end of its answers pipe
    int input_fd_ = -1;    // the first stage's end of its input pipe
    int output_fd_ = -1;   // the last stage's end of its output pipe
    int wired_read_ = -1;  // the stages' end of the pipe that ends once all are wired
    int wired_write_ = -1; // its one writing end, pipeline-host's
    std::optional<input_feed> input_;
    std::optional<output_copy> output_;
};

}  // namespace launcher
