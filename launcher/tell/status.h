// pipeline-host's own exit statuses. Which one a run ends with, and the words
// for each, are the verdict's (verdict.h); giving up (message.h) ends with
// host_failure.
#pragma once

namespace launcher {

enum class host_status : int {
    run_went_well = 0,
    dialogue_failure = 1,
    usage_error = 2,
    stage_failure = 3,
    host_failure = 4,
    input_refused = 5,
};

// A program killed by signal N, or a run interrupted by it, ends
// pipeline-host with SIGNAL_STATUS_BASE + N, as shells report such deaths.
constexpr int SIGNAL_STATUS_BASE = 128;

}  // namespace launcher
