#include "run/watch.h"

#include "run/clock.h"
#include "start/program_dir.h"
#include "start/runtime_check.h"
#include "tell/message.h"

#include <cerrno>
#include <sys/wait.h>

namespace launcher {
namespace {

timespec seconds_from_now(int seconds) { return after(now(), timespec{seconds, 0}); }

ending ending_from(int wait_status) {
    if (WIFSIGNALED(wait_status)) return {.kind = end_kind::killed, .value = WTERMSIG(wait_status)};
    return {.kind = end_kind::exited, .value = WEXITSTATUS(wait_status)};
}

bool is_running(const ending& e) { return e.kind == end_kind::running; }

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

int watch::add(const program_ids& ids, end_observer on_end) {
    watched& w = runs_.emplace_back();
    w.ids = ids;
    w.on_end = std::move(on_end);
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (ids[i] == 0) w.result.endings[i].kind = end_kind::not_started;
    return static_cast<int>(runs_.size()) - 1;
}

void watch::end_run(int k) {
    watched& w = runs_[static_cast<std::size_t>(k)];
    if (!w.killed_rest) end_the_rest(w);
}

void watch::wait() {
    reap();
    while (running() > 0) {
        take_signal();
        reap();
    }
    take_pending_interrupt();
}

int watch::running() const {
    int n = 0;
    for (const watched& w : runs_)
        for (const ending& e : w.result.endings)
            if (is_running(e)) ++n;
    return n;
}

// Takes the end of every program that has ended since the last call.
void watch::reap() {
    for (;;) {
        pid_t pid = 0;
        int wait_status = 0;
        const int e = sys::reap_one(pid, wait_status);
        if (e == ECHILD || (e == 0 && pid == 0)) return;
        if (e != 0) fail("cannot wait for the programs", e);
        record(pid, ending_from(wait_status));
    }
}

// The observer may add runs while it is told: they are walked by number,
// and never move.
void watch::record(pid_t pid, const ending& e) {
    for (std::size_t k = 0; k < runs_.size(); ++k) {
        watched& w = runs_[k];
        for (int i = 0; i < PROGRAM_COUNT; ++i) {
            if (w.ids[i] != pid || !is_running(w.result.endings[i])) continue;
            record(w, i, e);
            return;
        }
    }
}

void watch::record(watched& w, int index, ending e) {
    if (e.kind == end_kind::exited && e.value == LOADER_FAILED) not_loaded(index);
    e.by_host = w.killing[index] && e.kind == end_kind::killed && e.value == SIGKILL;
    run_result& r = w.result;
    r.endings[index] = e;
    if (!e.by_host && breaks_run(index, e)) {
        if (e.kind == end_kind::killed && r.first_killer == 0) r.first_killer = e.value;
        // A manager that ended before the wiring leaves the services' ends
        // to follow from its own, whichever is taken first.
        if (r.first_break < 0 || index == MANAGER) r.first_break = index;
        cannot_finish(w);
    }
    // Told once the run's facts hold the end: the observer may take them.
    if (w.on_end) w.on_end(index, e);
}

// A program that the runtime loader could not load never ran: the run ends
// as one that could not start, with nothing left running.
void watch::not_loaded(int index) {
    for (const watched& w : runs_) {
        program_ids running_ids{};
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (is_running(w.result.endings[i])) running_ids[i] = w.ids[i];
        kill_and_reap(running_ids);
    }
    const std::string path = program_path(program_directory(own_directory()), index);
    give_up(std::string("cannot start ") + PROGRAMS[index].name + " (" + path + "): " + loader_failure_cause(path));
}

// Starts the grace period of `w`, once.
void watch::cannot_finish(watched& w) {
    if (w.deadline || w.killed_rest) return;
    w.deadline = seconds_from_now(GRACE_SECONDS);
}

std::optional<timespec> watch::first_deadline() const {
    std::optional<timespec> first;
    for (const watched& w : runs_)
        if (w.deadline && (!first || earlier(*w.deadline, *first))) first = w.deadline;
    return first;
}

void watch::take_signal() {
    const std::optional<timespec> deadline = first_deadline();
    const timespec left = deadline ? time_left(*deadline) : timespec{};
    int signal = 0;
    const int e = loop_.wait_signal(deadline ? &left : nullptr, signal);
    if (e == EAGAIN) {
        const timespec at = now();
        for (watched& w : runs_) {
            if (!w.deadline || earlier(at, *w.deadline)) continue;
            end_the_rest(w);
            w.result.grace_ran_out = true;
        }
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
// their ends be taken, before pipeline-host has taken its own copy: the run
// was interrupted all the same, and ends by that signal.
void watch::take_pending_interrupt() {
    sigset_t pending;
    if (sys::pending_signals(pending) != 0) return;
    for (const int s : ENDING_SIGNALS) {
        if (sigismember(&pending, s) != 1) continue;
        for (watched& w : runs_)
            if (w.result.interrupted_by == 0) w.result.interrupted_by = s;
        return;
    }
}

void watch::interrupt(int signal) {
    for (watched& w : runs_) {
        if (w.result.interrupted_by == 0) w.result.interrupted_by = signal;
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (is_running(w.result.endings[i])) sys::send_signal(w.ids[i], signal);
        cannot_finish(w);
    }
}

// As a filter whose reader has gone ends, at once and without a word. All
// are stopped before the first is killed (see end_the_rest).
void watch::output_gone() {
    for (watched& w : runs_) {
        output_reader_gone(w.result);
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (is_running(w.result.endings[i])) sys::send_signal(w.ids[i], SIGSTOP);
    }
    for (watched& w : runs_) end_the_rest(w);
}

// Kills every program of `w` still running. All are stopped before the
// first is killed: a program that saw its channel end because an upstream
// one had died would otherwise end by itself, with a status of its own,
// before its turn came.
void watch::end_the_rest(watched& w) {
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (is_running(w.result.endings[i])) sys::send_signal(w.ids[i], SIGSTOP);
    for (int i = 0; i < PROGRAM_COUNT; ++i) {
        if (!is_running(w.result.endings[i])) continue;
        w.killing[i] = true;
        sys::send_signal(w.ids[i], SIGKILL);
    }
    w.deadline.reset();
    w.killed_rest = true;
}

}  // namespace launcher
