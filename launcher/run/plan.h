// What differs between the kinds of run.
//
// main.cpp tells one story for every run: check, build the plan, start,
// watch, report. What is not the same in a typed run (typed_run.h) and in a
// run with its stages on the command line (filter_run.h) is the plan's, and
// each plan owns all of it:
//   - what every program gets on descriptors 0 and 1 and in its settings
//     record (ends());
//   - the parts the event loop serves while the programs run (started());
//   - how it reacts to a program's end (program_ended());
//   - what it adds, once every program has ended, to the facts the verdict
//     reads (finish()).
// The control channels and the trace serve either plan (channels.h).
#pragma once

#include "run/events.h"
#include "pipeline/options.h"
#include "pipeline/stages.h"
#include "start/start.h"
#include "tell/verdict.h"

#include <memory>

namespace launcher {

class run_plan {
public:
    run_plan() = default;
    run_plan(const run_plan&) = delete;
    run_plan& operator=(const run_plan&) = delete;
    virtual ~run_plan() = default;

    // What start_all gives each program in place of pipeline-host's own
    // descriptors 0 and 1, and what its host layer is told.
    virtual const program_ends& ends() const = 0;

    // The programs have started: closes pipeline-host's copies of the ends
    // that ends() gave them, and adds the plan's parts to `loop`.
    virtual void started(event_loop& loop) = 0;

    // Called with each program's end as soon as it is taken.
    virtual void program_ended(int index, const ending& e) = 0;

    // Once every program has ended: finishes the plan's parts and adds its
    // facts to `r`.
    virtual void finish(run_result& r) = 0;
};

// The plan of the command line: a typed run without STAGE arguments, a run
// with them otherwise. `start` is when the run began. What the input holds
// may refuse the run here, before anything starts (filter_run.h). Ends
// pipeline-host on failure.
std::unique_ptr<run_plan> plan_for(const options& o, const stage_list& stages, const timespec& start);

}  // namespace launcher
