// A run with stages on the command line, as one run: a filter.
//
// The programs and what they get are filter_programs.h's. pipeline-host
// passes its descriptor 0 on to the first stage (input_feed.h) and the last
// stage's output on to its descriptor 1 (output_copy.h); with --progress, a
// meter (progress.h) follows the input.
//
// decompress reads only what compress wrote: another tool's compressed file
// given to it is refused before anything starts, with a word on what it
// looks like, since the NUL bytes and long lines it holds would say less
// (refuse_foreign_input).
#pragma once

#include "run/filter_programs.h"
#include "run/input_feed.h"
#include "run/output_copy.h"
#include "run/plan.h"
#include "run/progress.h"
#include "run/system_run.h"

#include <memory>

namespace launcher {

// Where the first stage is decompress: looks at the input's first bytes,
// and where they are another tool's compressed file's, says so and ends
// pipeline-host with the input-refused status, before anything has
// started. Returns what it looked at, for the first stage.
input_start refuse_foreign_input(const stage_list& stages);

class filter_run : public run_plan {
public:
    // `start_of_input`: what refuse_foreign_input looked at. Opens the pipes
    // and the channels, and writes the manager's answers. Ends
    // pipeline-host on failure.
    filter_run(const stage_list& stages, const options& o, const timespec& start, const input_start& start_of_input);

    void start(const std::string& dir, runner& how, event_loop& loop, watch& w) override;
    // Besides the watch's and the channels' facts: the input's refusal, and
    // whether the reader of descriptor 1 went away.
    run_result finish(watch& w) override;

private:
    system_run run_;
    filter_programs programs_;
    input_feed input_;
    output_copy output_;
    std::unique_ptr<progress_meter> progress_;  // with --progress
};

}  // namespace launcher
