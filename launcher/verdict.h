// How a run ended: each program's end, the exit status of pipeline-host and
// the lines of --report.
//
// Exit statuses of pipeline-host (also in --help and the README):
//   0       the run went well: the manager returned 1 and every service ended
//           with status 0
//   1       dialogue failure: the manager ended with another status
//   2       usage error
//   3       stage failure: a service ended with a status other than 0, or the
//           run could not finish and pipeline-host ended programs
//   4       host failure: a program missing or not startable, a failed
//           system call of pipeline-host itself, or (when the run itself
//           went well) a trace that could not be written
//   5       input refused, in a run with stages: a line of the input that
//           the pipeline cannot carry whole, or a failed read; only when the
//           run otherwise went well
//   128+N   a program was killed by signal N, or the run was interrupted by
//           signal N (Ctrl-C gives 130); SIGPIPE stands for the reader of
//           descriptor 1 gone in a run with stages
// When several apply, the first in this order wins: interruption, a program
// killed by a signal (the first one to die), dialogue failure, stage failure.
#pragma once

#include "programs.h"

#include <tul/wire.h>

#include <array>
#include <string>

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

// The status with which the manager's main returns after a complete wiring.
constexpr int MANAGER_DONE = tul::wire::manager_status::WIRED;

// The status with which a service ends in order: its stream ended with the
// end line, or it was stopped.
constexpr int SERVICE_DONE = tul::wire::stage_status::ENDED;

// A service's status for a failed line read (its input ended without the end
// line, or the line was too long). It has still passed on the end marker, so
// the stages after it end by themselves.
constexpr int SERVICE_READ_FAILED = tul::wire::stage_status::READ_FAILED;

enum class end_kind { running, exited, killed };

struct ending {
    end_kind kind = end_kind::running;
    int value = 0;         // exit status when exited, signal when killed
    bool by_host = false;  // killed by pipeline-host because the run could not finish
};

struct run_result {
    std::array<ending, PROGRAM_COUNT> endings{};
    int interrupted_by = 0;  // signal that told pipeline-host to end the run, or 0
    int first_killer = 0;    // signal of the first program that died by one (not sent by us)
};

// Whether `e`, the end of PROGRAMS[index], leaves programs that may wait for
// ever: a death by a signal, or an end in which the program did not pass on
// the end of its stream (or the manager did not wire every stage).
bool breaks_run(int index, const ending& e);

// pipeline-host's exit status for a finished run, from the table above.
int exit_status(const run_result& r);

// "service: exit status 1", "lacks: killed by signal 9 (SIGKILL), ended by
// pipeline-host", with a newline.
std::string report_line(int index, const ending& e);

// "lacks ended with status 3", "service was killed by signal 11 (SIGSEGV)".
std::string describe_end(int index, const ending& e);

// "signal 2 (SIGINT)".
std::string describe_signal(int signal);

}  // namespace launcher
