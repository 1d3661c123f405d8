/*
 * Ties one run's control channels to the watch: the number that the watch hands out in start() is
 * what finish() later uses to fetch the run's result, which the channels then complete.
 */
#include "run/system_run.h"

namespace launcher {

system_run::system_run(const program_set& programs, const std::string& trace_path, const timespec& start)
    : programs_(programs), channels_(programs, trace_path, start) {}

void system_run::start(const std::string& dir, runner& how, const program_ends& ends, watch& w, end_observer on_end) {
    const program_ids ids = start_all(dir, channels_.program_ends(), ends, programs_, how);
    channels_.started();
    watched_ = w.add(ids, std::move(on_end));
}

run_result system_run::finish(watch& w) {
    run_result r = w.result(watched_);
    channels_.finish(r);
    return r;
}

}  // namespace launcher
