// Waiting for the programs of a run.
#pragma once

#include "events.h"
#include "start.h"
#include "verdict.h"

#include <csignal>
#include <functional>

namespace launcher {

// The signals pipeline-host handles itself while it waits: SIGCHLD, and the
// ones that end the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT). They must be
// blocked before the first program starts, so that none is lost.
sigset_t watched_signals();

// Waits until every program of `ids` has ended and says how each did. A
// signal that ends the run is passed on to every program still running.
// When the run cannot finish (breaks_run, or such a signal), the programs
// still running after GRACE_SECONDS are killed (what_went_wrong says so).
// Ends pipeline-host with the host-failure status if waiting itself fails.
// With `loop` (under --trace, or in a run with stages) the signals are taken
// through it, and it moves its parts' bytes meanwhile. Its ending SIGPIPE
// (the reader of descriptor 1 has gone) ends the run at once and quietly:
// every program still running is killed, nothing is said, and the run
// counts as interrupted by SIGPIPE. `on_end`, when given, is called with
// each program's index and end as soon as it is taken.
using end_observer = std::function<void(int index, const ending& e)>;
run_result watch(const program_ids& ids, const sigset_t& watched, event_loop* loop = nullptr,
                 const end_observer& on_end = {});

}  // namespace launcher
