// What differs between the kinds of run.
//
// main.cpp tells one story for every run: check, build the plan, start,
// watch, report. What is not the same in a typed run (typed_run.h), a run
// with its stages on the command line (filter_run.h) and such a run split
// into parts that run side by side (split_run.h) is the plan's, and each
// plan owns all of it:
//   - what every program gets on descriptors 0 and 1 and in its settings
//     record, and how the programs start (start());
//   - the parts the event loop serves while the programs run;
//   - how it reacts to a program's end;
//   - the facts the verdict reads, once every program has ended (finish()).
// Each run of the system's programs is a system_run (system_run.h), whose
// control channels and trace serve any plan.
#pragma once

#include "run/events.h"
#include "run/watch.h"
#include "start/runner.h"
#include "pipeline/options.h"
#include "pipeline/stages.h"
#include "start/start.h"
#include "tell/verdict.h"

#include <memory>
#include <string>

namespace launcher {

class run_plan {
public:
    run_plan() = default;
    run_plan(const run_plan&) = delete;
    run_plan& operator=(const run_plan&) = delete;
    virtual ~run_plan() = default;

    // Starts the run's programs from `dir` as `how` runs them, each with
    // what the plan gives it on descriptors 0 and 1 and in its settings
    // record; then serves the plan's parts in `loop` and watches the
    // programs in `w`, reacting to each end as the plan does.
    virtual void start(const std::string& dir, runner& how, event_loop& loop, watch& w) = 0;

    // Once every program has ended: finishes the plan's parts and gives the
    // facts that the verdict reads, all but those of the emulator and of
    // descriptor 0 (main.cpp).
    virtual run_result finish(watch& w) = 0;
};

// The plan of the command line: a typed run without STAGE arguments, a run
// with them otherwise. `start` is when the run began. What the input holds
// may refuse the run here, before anything starts (filter_run.h). Ends
// pipeline-host on failure.
std::unique_ptr<run_plan> plan_for(const options& o, const stage_list& stages, const timespec& start);

}  // namespace launcher
