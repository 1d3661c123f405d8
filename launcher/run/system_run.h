// One run of the system's programs: their control channels (channels.h),
// their start with the descriptors a plan gives them, and their watch. A
// typed run and a filter run are one each; a run split into parts is one
// per part.
#pragma once

#include "run/channels.h"
#include "run/events.h"
#include "run/watch.h"
#include "start/runner.h"
#include "start/start.h"

#include <string>

namespace launcher {

class system_run {
public:
    // Opens the channels of a run of `programs` (see channel_part: a trace
    // at `trace_path`, none where it is empty). Ends pipeline-host on
    // failure.
    system_run(const program_set& programs, const std::string& trace_path, const timespec& start);
    system_run(const system_run&) = delete;
    system_run& operator=(const system_run&) = delete;

    // Starts the programs from `dir` as `how` runs them, each with what
    // `ends` gives it, and watches them in `w`, telling `on_end` each end.
    // The channels are to be served from then on (channels()).
    void start(const std::string& dir, runner& how, const program_ends& ends, watch& w, end_observer on_end);

    channel_part& channels() { return channels_; }

    // Once its programs have ended: what the watch and the channels found.
    run_result finish(watch& w);

    // Its number in the watch, once started; -1 before.
    int watched() const { return watched_; }

private:
    program_set programs_;
    channel_part channels_;
    int watched_ = -1;
};

}  // namespace launcher
