// The programs of one run with stages and what each of them gets.
//
// Only the manager and the stages start. The manager reads its answers
// (dialogue_answers) from a pipe on its descriptor 0 and writes its
// transcript on descriptor 1 into the null device, or with the dialogue
// shown onto pipeline-host's descriptor 2. The first stage reads a pipe that
// pipeline-host fills, and is told that this descriptor 0 is its alone; the
// last stage writes a pipe that pipeline-host empties. Every stage is told
// that its output may wait until its input pauses: its one reader, the next
// stage or pipeline-host, is not a person waiting at a prompt; for the same
// reason it may take its input in bulk. Every stage's pause after its wiring
// ends once the manager has ended well, having written every descriptor
// pair: the stages keep the reading end of a pipe whose only writing end
// pipeline-host closes at that moment. Every other descriptor 0 and 1 is the
// null device; descriptor 2 stays shared.
#pragma once

#include "pipeline/stages.h"
#include "start/start.h"
#include "tell/verdict.h"

namespace launcher {

class filter_programs {
public:
    // Opens the pipes and the null device and writes the manager's answers.
    // Ends pipeline-host on failure.
    filter_programs(const stage_list& stages, bool show_dialogue);
    filter_programs(const filter_programs&) = delete;
    filter_programs& operator=(const filter_programs&) = delete;
    ~filter_programs();

    // What start_all gives each program.
    const program_ends& ends() const { return ends_; }

    // pipeline-host's own ends of the first stage's input pipe and of the
    // last stage's output pipe, which the caller owns from now on.
    int input() const { return input_write_; }
    int output() const { return output_read_; }

    // Closes pipeline-host's copies of the programs' ends, once they have
    // been started: a stage must see the end of its input once pipeline-host
    // closes its end, and pipeline-host the end of the output once the last
    // stage ends.
    void started();

    // The manager's orderly end lets the stages' pause after their wiring end.
    void program_ended(int index, const ending& e);

    // Once every program has ended.
    void finish() { close_wired_write(); }

private:
    void close_wired_write();

    program_ends ends_{};
    int null_fd_ = -1;
    int answers_fd_ = -1;    // the manager's end of its answers pipe
    int input_read_ = -1;    // the first stage's end of its input pipe
    int input_write_ = -1;   // pipeline-host's
    int output_write_ = -1;  // the last stage's end of its output pipe
    int output_read_ = -1;   // pipeline-host's
    int wired_read_ = -1;    // the stages' end of the pipe that ends once all are wired
    int wired_write_ = -1;   // its one writing end, pipeline-host's
};

}  // namespace launcher
