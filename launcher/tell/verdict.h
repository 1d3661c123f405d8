// How a run ended: each program's end, the exit status of pipeline-host and
// the lines of --report. The whole policy of pipeline-host's exit status
// lives here: the statuses, how a run's ends and its input, output and
// trace decide among them (exit_status), and the words that tell the user
// (exit_status_table, which --help prints).
#pragma once

#include "pipeline/programs.h"
#include "tell/status.h"

#include <tul/wire.h>

#include <array>
#include <string>
#include <vector>

namespace launcher {

// How long the programs still running may go on once the run cannot finish
// whole, before pipeline-host kills them. The ones that can still end by
// themselves (a stopped service, a stage that has its end marker) do so at
// once.
constexpr int GRACE_SECONDS = 2;

// The status with which the manager's main returns after a complete wiring.
constexpr int MANAGER_DONE = tul::wire::manager_status::WIRED;

// The status with which a service ends in order: its stream ended with the
// end line, or it was stopped.
constexpr int SERVICE_DONE = tul::wire::stage_status::ENDED;

// A service's status for a failed line read (its input ended without the end
// line, or the line was too long). It has still passed on the end marker, so
// the stages after it end by themselves.
constexpr int SERVICE_READ_FAILED = tul::wire::stage_status::READ_FAILED;

// A run with stages starts only the manager and its stages; the other
// programs are not_started and count as ended in order.
enum class end_kind { not_started, running, exited, killed };

struct ending {
    end_kind kind = end_kind::running;
    int value = 0;         // exit status when exited, signal when killed
    bool by_host = false;  // killed by pipeline-host because the run could not finish
};

// What was still waiting on descriptor 0 once the run was over. In a typed
// run where no program found its end there, bytes left mean that a line was
// too long; after the end they are what was typed after it.
enum class input_left { unknown, none, some };

// The facts of a finished run that the verdict reads, each filled in by one
// part, all of them before anything reads them (main.cpp).
struct run_result {
    // By the watch (watch.h), in every run.
    std::array<ending, PROGRAM_COUNT> endings{};
    int interrupted_by = 0;      // signal that told pipeline-host to end the run, or 0
    int first_killer = 0;        // signal of the first program that died by one (not sent by us)
    int first_break = -1;        // the program whose end first broke the run (breaks_run), or -1
    bool grace_ran_out = false;  // the programs still running after GRACE_SECONDS were killed

    // By the channels (channels.h), under --trace.
    bool trace_failed = false;   // the trace could not be written whole

    // By the look at the emulator (main.cpp), where it started the programs.
    std::string emulator;        // its path
    // The programs whose end was the emulator's, which failed before the
    // program ran (emulator_runs).
    std::array<bool, PROGRAM_COUNT> emulator_failed{};

    // By the look at descriptor 0 (main.cpp), in every run.
    bool from_terminal = false;             // descriptor 0 is a terminal
    input_left left = input_left::unknown;  // of descriptor 0, at its end: in a typed run or on a terminal

    // By the typed plan (typed_run.h).
    bool typed = false;        // a typed run: the programs read descriptor 0 themselves
    bool input_ended = false;  // the last read of descriptor 0 found its end

    // By the filter plan (filter_run.h); the reader of descriptor 1 gone
    // counts as an interruption (output_reader_gone).
    bool input_refused = false;  // a line the pipeline cannot carry, or a failed read
    std::string input_refusal;   // then the words that say which line and why

    // By the split plan (split_run.h): the ends of the programs of every
    // part that counts, in the file's order; empty for one run, whose ends
    // are `endings`.
    std::vector<std::array<ending, PROGRAM_COUNT>> part_endings;
};

// Whether what was typed on descriptor 0 and not read is dropped once the
// run is over: on a terminal, after a run that did not go well, so that
// none of it reaches the shell as a command. Elsewhere what is left belongs
// to the caller.
bool drops_what_was_typed(const run_result& r);

// The reader of descriptor 1 has gone, in a run with stages: the run counts
// as interrupted by SIGPIPE, as other filters end, unless a signal came first.
void output_reader_gone(run_result& r);

// Whether `e`, the end of PROGRAMS[index], is the one a run that goes well
// gives it (or it was not started).
bool ended_in_order(int index, const ending& e);

// Whether `e`, the end of PROGRAMS[index], leaves programs that may wait for
// ever: a death by a signal, or an end in which the program did not pass on
// the end of its stream (or the manager did not wire every stage).
bool breaks_run(int index, const ending& e);

// Whether `e`, the end of PROGRAMS[index], is one that none of the program's
// own statuses explains: a service's status of a failed allocator check,
// which its checks never come to in a sound build, or a status that no
// program of the system ends with. Such an end may be that of what started
// the program (an emulator) instead.
bool unexplained_end(int index, const ending& e);

// pipeline-host's exit status for a finished run. When several statuses
// apply, the first in this order wins: interruption (the reader of
// descriptor 1 gone included), a program killed by a signal (the first one
// to die), dialogue failure, stage failure, a trace not written, input
// refused.
int exit_status(const run_result& r);

// The signal by which pipeline-host ends itself once the run is over and
// reported, or 0 to end with exit_status. A run interrupted by a signal (the
// reader of descriptor 1 gone counts as SIGPIPE) ends by that signal, as
// other tools do, so that a shell loop around pipeline-host stops too; the
// shell still shows 128+N.
int ending_signal(const run_result& r);

// What went wrong in the run, in one line: the end that first broke the run
// ("pipeline-host: lacks ended with status 3: a write failed"), or the
// signal that interrupted it, and the programs that pipeline-host ended when
// the grace period ran out; else a stage's failed read, which passed the end
// of its stream on, with its one cause where the run tells it (the end of a
// typed run's input is said as the usual end it is). Ends that
// pipeline-host caused, and those that only followed from the first, are
// left out. A typed run whose answers came from a file or a pipe and named
// no function gets a second line: the stages go on the command line. ""
// when nothing went wrong.
std::string what_went_wrong(const run_result& r);

// The end of PROGRAMS[index] and what it means: "lacks ended with status 3:
// a write failed", "contains was killed by signal 9 (SIGKILL)".
std::string cause_of(const run_result& r, int index);

// One row of the table of exit statuses: the status ("0", "128+N") and what
// it means, in lines of at most 66 bytes as --help prints them.
struct status_row {
    std::string status;
    std::vector<std::string> meaning;
};

// Every exit status of pipeline-host, in order, then a row with no status:
// which one counts when several apply.
std::vector<status_row> exit_status_table();

// "service: exit status 1", "lacks: killed by signal 9 (SIGKILL), ended by
// pipeline-host", with a newline.
std::string report_line(int index, const ending& e);

// "lacks ended with status 3", "service was killed by signal 11 (SIGSEGV)".
std::string describe_end(int index, const ending& e);

// "signal 2 (SIGINT)".
std::string describe_signal(int signal);

}  // namespace launcher
