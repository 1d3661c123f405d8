// Starting the programs with their descriptors in place.
//
// Plumbing: pipe, move, fork, place, close, exec.
//   1. Every pipe end (the channels', and each child's start report pipe) is
//      moved to a number at or above FIRST_FREE_FD as soon as it exists: pipe hands
//      out the lowest free numbers, which may be among 3 to 12, where a later
//      placement would overwrite it.
//   2. In each child: the end of every channel that the program gets is
//      placed at its number (2i+3 or 2i+4); every other number from 3 to 12
//      is closed, and so is everything from FIRST_FREE_FD up but the ends
//      that its settings record names, which keep their numbers.
//      Descriptors 0, 1 and 2 stay shared, unless the run gives the program
//      ends of its own there (own_ends: a run with stages on the command
//      line). The signal mask is emptied and every signal gets its default
//      action, so nothing of pipeline-host's own state leaks in.
//   3. The child execs the program with argv {name} (or the emulator with
//      the program and that name, runner.h) and an environment that holds
//      only its settings record (tul::wire::settings_text: in a typed run,
//      only where to tell what its reads of descriptor 0 find). If that
//      fails, it writes the error number on its start report pipe (closed by
//      a successful exec) and exits with START_FAILED.
// A child asks to be killed when pipeline-host ends, so no program outlives
// the run.
#pragma once

#include "pipeline/programs.h"
#include "platform/system.h"
#include "start/runner.h"
#include "start/runtime_check.h"

#include <array>
#include <csignal>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace launcher {

// The first descriptor above the arrangement, where pipeline-host's own
// ends wait until they are placed or kept.
using tul::wire::FIRST_FREE_FD;

// Exit status of a child whose exec failed (it also reports the error):
// NEVER_RAN as pipeline-host's own child means it (runtime_check.h).
constexpr int START_FAILED = NEVER_RAN;

using channels = std::array<sys::pipe_ends, CHANNEL_COUNT>;
using program_ids = std::array<pid_t, PROGRAM_COUNT>;

// A descriptor number in own_ends meaning: pipeline-host's own, shared.
constexpr int SHARED = -1;

// What a program gets on descriptors 0 and 1 in place of pipeline-host's
// own (ends of pipeline-host's at or above FIRST_FREE_FD, close-on-exec, or
// its descriptor 2), and what its host layer is told: the record goes into
// its environment as its text form, and every descriptor the record names
// above the arrangement stays open in the program under its own number.
struct own_ends {
    int input = SHARED;   // placed at 0
    int output = SHARED;  // placed at 1
    tul::wire::host_settings settings{};
};

using program_ends = std::array<own_ends, PROGRAM_COUNT>;

// Path of the program `index` of PROGRAMS in directory `dir`.
std::string program_path(const std::string& dir, int index);

// Checks that every program of `to_start` can start from `dir`
// (runtime_check.h); on failure says which cannot and why, and ends
// pipeline-host with the host-failure status, before anything has been
// started.
void check_programs(const std::string& dir, const program_set& to_start);

// Whether the emulator of `how` runs program `index` from `dir`: started
// alone, with the null device on every descriptor of the arrangement, every
// program of the system reads the end of its input there at once and ends
// with TRIAL_STATUS, its channel or its dialogue ended. Any other end, or
// none within TRIAL_SECONDS (the trial is then killed), is the emulator's
// own. Asked only once a program has ended in a way its own statuses do
// not explain; the trial costs one start of a program.
bool emulator_runs(const runner& how, const std::string& dir, int index);
constexpr int TRIAL_STATUS = tul::wire::runtime_status::RECEIVE_ENDED;
static_assert(TRIAL_STATUS == tul::wire::manager_status::NOTHING_CHOSEN);
constexpr int TRIAL_SECONDS = 10;

// In a child of pipeline-host's: gives every signal its default action but
// those `ignored`, which it ignores, and then lets every signal through, so
// that nothing of pipeline-host's own state (an ignored SIGINT, the blocked
// signals it waits for) lives on in it. Safe between fork and exec.
void reset_signals(std::initializer_list<int> ignored = {});

// Kills and reaps every program of `ids` but those given as 0 (never
// started, or already reaped).
void kill_and_reap(const program_ids& ids);

// Creates a pipe with both ends close-on-exec at or above FIRST_FREE_FD. Ends
// pipeline-host on failure.
sys::pipe_ends open_pipe();

// Starts the programs of `to_start` from `dir` as `how` runs them, each with
// the descriptors 0 and 1 that `ends` gives it (default: all shared): the
// services, then the manager, which writes to them, without waiting for any
// exec, since each wait would hold up the start of a run. Then every exec is
// confirmed. Where the kernel refused them all, nothing has run, and they
// start again through the emulator (runner.h: `how` takes it). Where a
// program still cannot be started, every program started is killed and
// reaped, and pipeline-host says why and ends with the host-failure status.
// check_programs has found every file whole by then, so only the exec
// itself can fail here, which is rare; the manager, started beside the
// others, is then mostly killed before it has written anything. Programs
// not started have the id 0.
program_ids start_all(const std::string& dir, const channels& c, const program_ends& ends,
                      const program_set& to_start, runner& how);

}  // namespace launcher
