// Waiting for the programs of a run.
#pragma once

#include "run/events.h"
#include "start/start.h"
#include "tell/verdict.h"

#include <functional>

namespace launcher {

// Waits until every program of `ids` has ended and says how each did,
// while `loop` moves its parts' bytes and takes the signals. A signal that
// ends the run is passed on to every program still running. When the run
// cannot finish (breaks_run, or such a signal), the programs still running
// after GRACE_SECONDS are killed (what_went_wrong says so). Ends
// pipeline-host with the host-failure status if waiting itself fails. A
// part's ending SIGPIPE (the reader of descriptor 1 has gone) ends the run
// at once and quietly: every program still running is killed, nothing is
// said, and the run counts as interrupted by SIGPIPE. `on_end` is called
// with each program's index and end as soon as it is taken.
using end_observer = std::function<void(int index, const ending& e)>;
run_result watch(const program_ids& ids, event_loop& loop, const end_observer& on_end);

}  // namespace launcher
