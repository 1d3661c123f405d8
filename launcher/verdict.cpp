/*
 * Turns the recorded ends of a run's programs into an exit status and into text for the user.
 * breaks_run judges a single end, while exit_status weighs the finished run as a whole. Both text
 * forms of an end take their signal wording from describe_signal. No state is kept between calls.
 */
#include "verdict.h"

#include <cstring>

namespace launcher {
namespace {

bool is_manager(int index) { return index == MANAGER; }

bool ended_with(const ending& e, int status) { return e.kind == end_kind::exited && e.value == status; }

bool ended_in_order(int index, const ending& e) {
    return ended_with(e, is_manager(index) ? MANAGER_DONE : SERVICE_DONE);
}

}  // namespace

bool breaks_run(int index, const ending& e) {
    if (e.kind == end_kind::killed) return true;
    if (is_manager(index)) return e.value != MANAGER_DONE;
    // A failed read does not break the run, yet exit_status still counts it as a stage failure.
    return e.value != SERVICE_DONE && e.value != SERVICE_READ_FAILED;
}

int exit_status(const run_result& r) {
    if (r.interrupted_by != 0) return SIGNAL_STATUS_BASE + r.interrupted_by;
    if (r.first_killer != 0) return SIGNAL_STATUS_BASE + r.first_killer;
    const ending& manager = r.endings[MANAGER];
    // The kind is tested first because value holds a signal number after a kill. A manager killed
    // by pipeline-host thus falls through to stage failure below.
    if (manager.kind == end_kind::exited && manager.value != MANAGER_DONE)
        return static_cast<int>(host_status::dialogue_failure);
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (!ended_in_order(i, r.endings[i])) return static_cast<int>(host_status::stage_failure);
    return static_cast<int>(host_status::run_went_well);
}

std::string describe_signal(int signal) {
    std::string s = "signal " + std::to_string(signal);
    // sigabbrev_np returns null for a number it does not know, which leaves just "signal N".
    if (const char* abbrev = ::sigabbrev_np(signal)) s += std::string(" (SIG") + abbrev + ")";
    return s;
}

std::string describe_end(int index, const ending& e) {
    const std::string name = PROGRAMS[index].name;
    if (e.kind == end_kind::killed) return name + " was killed by " + describe_signal(e.value);
    return name + " ended with status " + std::to_string(e.value);
}

std::string report_line(int index, const ending& e) {
    std::string line = PROGRAMS[index].name;
    switch (e.kind) {
    case end_kind::exited:
        line += ": exit status " + std::to_string(e.value);
        break;
    case end_kind::killed:
        line += ": killed by " + describe_signal(e.value);
        if (e.by_host) line += ", ended by pipeline-host";
        break;
    case end_kind::running:
        line += ": still running";
        break;
    }
    return line + "\n";
}

}  // namespace launcher
