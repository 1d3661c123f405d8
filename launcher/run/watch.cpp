#include "run/watch.h"

#include "run/clock.h"
#include "tell/message.h"
#include "start/program_dir.h"
#include "start/runtime_check.h"

#include <cerrno>
#include <optional>
#include <sys/wait.h>

namespace launcher {
namespace {

timespec seconds_from_now(int seconds) { return after(now(), timespec{seconds, 0}); }

ending ending_from(int wait_status) {
    if (WIFSIGNALED(wait_status)) return {.kind = end_kind::killed, .value = WTERMSIG(wait_status)};
    return {.kind = end_kind::exited, .value = WEXITSTATUS(wait_status)};
}

class watcher {
public:
    watcher(const program_ids& ids, event_loop& loop, const end_observer& on_end)
        : ids_(ids), loop_(loop), on_end_(on_end) {
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (ids_[i] == 0) result_.endings[i].kind = end_kind::not_started;
    }

    run_result run() {
        reap();
        while (running() > 0) {
            take_signal();
            reap();
        }
        take_pending_interrupt();
        return result_;
    }

private:
    int running() const {
        int n = 0;
        for (const ending& e : result_.endings)
            if (e.kind == end_kind::running) ++n;
        return n;
    }

    int index_of(pid_t pid) const {
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (ids_[i] == pid) return i;
        return -1;
    }

    // Takes the end of every program that has ended since the last call.
    void reap() {
        for (;;) {
            pid_t pid = 0;
            int wait_status = 0;
            const int e = sys::reap_one(pid, wait_status);
            if (e == ECHILD || (e == 0 && pid == 0)) return;
            if (e != 0) fail("cannot wait for the programs", e);
            const int index = index_of(pid);
            if (index >= 0) record(index, ending_from(wait_status));
        }
    }

    void record(int index, ending e) {
        if (e.kind == end_kind::exited && e.value == LOADER_FAILED) not_loaded(index);
        e.by_host = killing_[index] && e.kind == end_kind::killed && e.value == SIGKILL;
        result_.endings[index] = e;
        on_end_(index, e);
        if (e.by_host || !breaks_run(index, e)) return;
        if (e.kind == end_kind::killed && result_.first_killer == 0) result_.first_killer = e.value;
        // A manager that ended before the wiring leaves the services' ends
        // to follow from its own, whichever is taken first.
        if (result_.first_break < 0 || index == MANAGER) result_.first_break = index;
        cannot_finish();
    }

    // A program that the runtime loader could not load never ran: the run
    // ends as one that could not start, with nothing left running.
    [[noreturn]] void not_loaded(int index) {
        program_ids running_ids{};
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (i != index && result_.endings[i].kind == end_kind::running) running_ids[i] = ids_[i];
        kill_and_reap(running_ids);
        const std::string path = program_path(program_directory(own_directory()), index);
        give_up(std::string("cannot start ") + PROGRAMS[index].name + " (" + path + "): " + loader_failure_cause(path));
    }

    // Starts the grace period, once.
    void cannot_finish() {
        if (deadline_ || killed_rest_) return;
        deadline_ = seconds_from_now(GRACE_SECONDS);
    }

    void take_signal() {
        const timespec left = deadline_ ? time_left(*deadline_) : timespec{};
        int signal = 0;
        const timespec* timeout = deadline_ ? &left : nullptr;
        const int e = loop_.wait_signal(timeout, signal);
        if (e == EAGAIN) {
            end_the_rest();
            result_.grace_ran_out = true;
        } else if (e == 0 && signal == SIGPIPE) {
            output_gone();
        } else if (e == 0 && ends_the_run(signal)) {
            interrupt(signal);
        } else if (e != 0 && e != EINTR) {
            fail("cannot wait for the programs", e);
        }
        // SIGCHLD needs nothing more: reap() follows.
    }

    // A signal sent to the whole group (Ctrl-C) may end every program, and
    // their ends be taken, before pipeline-host has taken its own copy: the
    // run was interrupted all the same, and ends by that signal.
    void take_pending_interrupt() {
        sigset_t pending;
        if (result_.interrupted_by != 0 || sys::pending_signals(pending) != 0) return;
        for (int s : ENDING_SIGNALS) {
            if (sigismember(&pending, s) == 1) {
                result_.interrupted_by = s;
                return;
            }
        }
    }

    void interrupt(int signal) {
        if (result_.interrupted_by == 0) result_.interrupted_by = signal;
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (result_.endings[i].kind == end_kind::running) sys::send_signal(ids_[i], signal);
        cannot_finish();
    }

    // As a filter whose reader has gone ends, at once and without a word.
    void output_gone() {
        output_reader_gone(result_);
        end_the_rest();
    }

    // Kills every program still running. All are stopped before the first
    // is killed: a program that saw its channel end because an upstream one
    // had died would otherwise end by itself, with a status of its own,
    // before its turn came.
    void end_the_rest() {
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (result_.endings[i].kind == end_kind::running) sys::send_signal(ids_[i], SIGSTOP);
        for (int i = 0; i < PROGRAM_COUNT; ++i) {
            if (result_.endings[i].kind != end_kind::running) continue;
            killing_[i] = true;
            sys::send_signal(ids_[i], SIGKILL);
        }
        deadline_.reset();
        killed_rest_ = true;
    }

    const program_ids& ids_;
    event_loop& loop_;
    const end_observer& on_end_;
    run_result result_{};
    std::array<bool, PROGRAM_COUNT> killing_{};
    std::optional<timespec> deadline_;
    bool killed_rest_ = false;
};

}  // namespace

run_result watch(const program_ids& ids, event_loop& loop, const end_observer& on_end) {
    return watcher(ids, loop, on_end).run();
}

}  // namespace launcher
