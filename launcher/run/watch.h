// Waiting for the programs of a run: one run of the system's programs, or
// the several of a run split into parts (split_run.h), each watched as a
// run of its own.
#pragma once

#include "run/events.h"
#include "start/start.h"
#include "tell/verdict.h"

#include <ctime>
#include <deque>
#include <functional>
#include <optional>

namespace launcher {

// Called with a program's index and end as soon as the end is taken.
using end_observer = std::function<void(int index, const ending& e)>;

// While `loop` moves its parts' bytes and takes the signals, takes the end
// of every program of every run and says how each did. Within a run: when
// it cannot finish (breaks_run), the programs still running after
// GRACE_SECONDS are killed (what_went_wrong says so). Across runs: a signal
// that ends the run is passed on to every program still running, of every
// run, and the grace starts in each; a part's ending SIGPIPE (the reader of
// descriptor 1 has gone) ends every run at once and quietly: every program
// still running is killed, nothing is said, and each run counts as
// interrupted by SIGPIPE. Ends pipeline-host with the host-failure status
// if waiting itself fails.
class watch {
public:
    explicit watch(event_loop& loop) : loop_(loop) {}
    watch(const watch&) = delete;
    watch& operator=(const watch&) = delete;

    // Watches the programs of `ids` (0 for a program not started) as one
    // run, with `on_end` told each end. Returns the run's number, from 0.
    // May be called while wait() waits, from an observer.
    int add(const program_ids& ids, end_observer on_end);

    // Ends run `k` at once, its output no longer needed: every program of it
    // still running is stopped and killed, as pipeline-host's doing.
    void end_run(int k);

    // Waits until every program of every run has ended.
    void wait();

    // What the watch found of run `k`.
    run_result& result(int k) { return runs_[static_cast<std::size_t>(k)].result; }

private:
    struct watched {
        program_ids ids{};
        end_observer on_end;
        run_result result{};
        std::array<bool, PROGRAM_COUNT> killing{};
        std::optional<timespec> deadline;  // of its grace, once it cannot finish
        bool killed_rest = false;
    };

    int running() const;
    void reap();
    void record(pid_t pid, const ending& e);
    void record(watched& w, int index, ending e);
    [[noreturn]] void not_loaded(int index);
    void cannot_finish(watched& w);
    void take_signal();
    void take_pending_interrupt();
    void interrupt(int signal);
    void output_gone();
    void end_the_rest(watched& w);
    std::optional<timespec> first_deadline() const;

    event_loop& loop_;
    std::deque<watched> runs_;  // never moved once added: observers may add more
};

}  // namespace launcher
