/*
 * Judges a finished run from its run_result: which status pipeline-host ends with, and what it
 * tells the user. Small predicates first sort a single ending, and exit_status weighs all of them
 * in a fixed order of precedence. The words are built in layers: what_went_wrong asks cause_line
 * which ending to tell, and cause_of adds the meaning of its status. Only output_reader_gone
 * changes the result; the rest read it. The table for --help states the same precedence in prose,
 * so it has to change together with exit_status.
 */
#include "tell/verdict.h"

#include "pipeline/options.h"

#include <csignal>
#include <cstring>

namespace launcher {
namespace {

bool is_manager(int index) { return index == MANAGER; }

// The kind is tested first because the value of a killed program is a signal number, which could
// equal a status.
bool ended_with(const ending& e, int status) { return e.kind == end_kind::exited && e.value == status; }

// No program of the system ends with a higher status.
constexpr int HIGHEST_OWN_STATUS = tul::wire::compress_status::COMPRESSOR_FAILED;
// The two services share this number, so one constant can stand as the upper bound for both.
static_assert(HIGHEST_OWN_STATUS == tul::wire::decompress_status::BAD_INPUT);

}  // namespace

// A program that was not started counts as in order, so a run that starts only the functions named
// is not judged by the others. One still running does not.
bool ended_in_order(int index, const ending& e) {
    return e.kind == end_kind::not_started || ended_with(e, is_manager(index) ? MANAGER_DONE : SERVICE_DONE);
}

// For programs that have ended: the value is compared without asking whether there is one. A
// service's SERVICE_READ_FAILED does not break the run, although ended_in_order rejects it and the
// run then ends with stage_failure.
bool breaks_run(int index, const ending& e) {
    if (e.kind == end_kind::killed) return true;
    if (is_manager(index)) return e.value != MANAGER_DONE;
    return e.value != SERVICE_DONE && e.value != SERVICE_READ_FAILED;
}

bool unexplained_end(int index, const ending& e) {
    namespace wire = tul::wire;
    if (e.kind != end_kind::exited) return false;
    // The manager's end after its wiring has the same number.
    if (e.value == wire::allocator_status::CHECK_FAILED) return !is_manager(index);
    // A status above the highest of the system's own cannot be the program's, which is the kind of
    // end that emulator_runs (start.h) is there to look into.
    return e.value > HIGHEST_OWN_STATUS;
}

// An earlier interruption keeps its place. Otherwise the run counts as interrupted by SIGPIPE, and
// exit_status gives 128 + 13 = 141.
void output_reader_gone(run_result& r) {
    if (r.interrupted_by == 0) r.interrupted_by = SIGPIPE;
}

// The first test that applies decides, so the order of the tests is the precedence. A run
// interrupted by SIGINT gives 128 + 2 = 130 whatever the programs' own ends were.
int exit_status(const run_result& r) {
    if (r.interrupted_by != 0) return SIGNAL_STATUS_BASE + r.interrupted_by;
    if (r.first_killer != 0) return SIGNAL_STATUS_BASE + r.first_killer;
    const ending& manager = r.endings[MANAGER];
    // Only a manager that exited is a dialogue failure. A killed one that left first_killer at 0
    // is caught by the loop below and counts as a stage failure.
    if (manager.kind == end_kind::exited && manager.value != MANAGER_DONE)
        return static_cast<int>(host_status::dialogue_failure);
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (!ended_in_order(i, r.endings[i])) return static_cast<int>(host_status::stage_failure);
    // The programs themselves saw no difference from these two.
    if (r.trace_failed) return static_cast<int>(host_status::host_failure);
    // Comes last, so a refused line shows in the status only if every program ended in order and
    // the trace was written.
    if (r.input_refused) return static_cast<int>(host_status::input_refused);
    return static_cast<int>(host_status::run_went_well);
}

int ending_signal(const run_result& r) { return r.interrupted_by; }

bool drops_what_was_typed(const run_result& r) {
    return r.from_terminal && exit_status(r) != static_cast<int>(host_status::run_went_well);
}

namespace {

// Whether a service was left without its wiring or its stop message: it
// did not end in order (its channel ended first, or pipeline-host ended it).
bool services_left_waiting(const run_result& r) {
    // Services that were not started pass as in order, so only those that took part can count as
    // left waiting.
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (!is_manager(i) && !ended_in_order(i, r.endings[i])) return true;
    return false;
}

// Why a typed run's program could not read a whole line on descriptor 0:
// its host layer tells whether the last read there found the end; where it
// did not, bytes left there mean a line too long.
enum class read_cause { unknown, input_ended, too_long };

read_cause typed_read_cause(const run_result& r) {
    // Only a typed run has a host layer that reports on these reads, so without one nothing can be
    // concluded. An end that was reported outweighs bytes left over.
    if (!r.typed) return read_cause::unknown;
    if (r.input_ended) return read_cause::input_ended;
    return r.left == input_left::some ? read_cause::too_long : read_cause::unknown;
}

std::string input_ended_words(const run_result& r) {
    return std::string("the input ended") + (r.from_terminal ? " (Ctrl-D)" : "");
}

std::string config_cause(const run_result& r) {
    switch (typed_read_cause(r)) {
    case read_cause::too_long: return "a configuration line was over " + std::to_string(tul::wire::CONFIG_LIMIT) + " bytes";
    case read_cause::input_ended: return input_ended_words(r) + " before a configuration line";
    default: return "a configuration line could not be read whole";
    }
}

std::string manager_status_meaning(const run_result& r, int status) {
    namespace st = tul::wire::manager_status;
    // Each pair shares one number, so the status alone cannot tell the two apart. The cases below
    // cover both meanings, and a number that moved would leave one of them without words.
    static_assert(st::INVALID_CHOICE == st::CONFIG_READ_FAILED && st::NOTHING_CHOSEN == st::POSITION_EMPTY);
    switch (status) {
    // Its own exit stops every service; a failed configuration read leaves
    // the chosen ones waiting.
    case st::INVALID_CHOICE: return services_left_waiting(r) ? config_cause(r) : "an answer named no function";
    case st::REPEATED_CHOICE: return "a function was chosen twice";
    case st::NOTHING_CHOSEN:
        // The same status comes from an empty answer and from an input that ended, so the cause of
        // the read picks the words.
        if (typed_read_cause(r) == read_cause::input_ended) return input_ended_words(r) + " before a function was chosen";
        return "no function was chosen";
    default: return "";
    }
}

std::string read_failed_cause(const run_result& r) {
    // Built before the switch because the certain answer and both vaguer ones use it.
    std::string too_long = "a line was over " + std::to_string(tul::wire::LINE_LIMIT) + " bytes";
    switch (typed_read_cause(r)) {
    case read_cause::too_long: return too_long;
    case read_cause::input_ended: return input_ended_words(r) + " before the line that ends a run";
    default: break;
    }
    // A typed run's host layer would have told the end.
    if (r.typed) return "a line could not be read: a read failed, or " + too_long;
    return "a line could not be read: the input ended before the line that ends a run (Ctrl-@, then "
           "Enter), a read failed, or " +
           too_long;
}

// `service` is the id in the service table, not the index in PROGRAMS. An empty result means that
// the status has no known meaning, and cause_of then tells the bare end.
std::string service_status_meaning(const run_result& r, int service, int status) {
    namespace wire = tul::wire;
    static_assert(wire::stage_status::READ_FAILED == wire::runtime_status::RECEIVE_FAILED);
    // One case label stands for both numbers, and the service decides which text applies.
    static_assert(wire::compress_status::COMPRESSOR_FAILED == wire::decompress_status::BAD_INPUT);
    switch (status) {
    case wire::allocator_status::CHECK_FAILED: return "one of its memory allocator's checks failed";
    case wire::runtime_status::TRANSMIT_FAILED: return "a write failed";
    case wire::stage_status::READ_FAILED: return read_failed_cause(r);
    case wire::runtime_status::RECEIVE_ENDED: return "its control channel ended before it was wired";
    case wire::compress_status::COMPRESSOR_FAILED:
        if (service == wire::COMPRESS) return "the compressor failed";
        if (service == wire::DECOMPRESS) return "its input is not a whole compressed stream";
        return "";
    default: return "";
    }
}

// Whether `e` is an end worth a word: not in order, and not pipeline-host's
// doing (its kill, or the interrupting signal it passed on).
bool unexpected(int index, const ending& e, const run_result& r) {
    if (e.kind == end_kind::running || e.by_host || ended_in_order(index, e)) return false;
    // After Ctrl-C a program killed by signal 2 equals interrupted_by and is passed over. Without
    // an interruption the field is 0, which no signal has, so every kill not by pipeline-host is
    // told.
    return !(e.kind == end_kind::killed && e.value == r.interrupted_by);
}

std::string dropped_note(const run_result& r) {
    return drops_what_was_typed(r) && r.left == input_left::some ? "; the rest of what was typed was dropped" : "";
}

// The usual end of a typed run, Ctrl-D at the start of a line, for the
// stage at `index` that read the input.
std::string end_of_input_line(const run_result& r, int index) {
    return "pipeline-host: " + input_ended_words(r) + ", so " + PROGRAMS[index].name + " ended with status " +
           std::to_string(SERVICE_READ_FAILED) + " and the run with " +
           std::to_string(static_cast<int>(host_status::stage_failure));
}

// `cat file | pipeline-host`, the stages forgotten: the manager took the
// file for its answers.
std::string stages_hint(const run_result& r) {
    const ending& manager = r.endings[MANAGER];
    // The number also stands for a failed configuration read, which leaves services waiting. With
    // none left waiting, it was an answer that named no function.
    const bool named_none = ended_with(manager, tul::wire::manager_status::INVALID_CHOICE) && !services_left_waiting(r);
    if (!r.typed || r.from_terminal || !named_none) return "";
    return "pipeline-host: with no STAGE the manager takes descriptor 0 for its answers; to run it through "
           "functions, name them: pipeline-host 'contains foo' < FILE\n";
}

}  // namespace

// A failed emulator comes first, since the status is then its own and the program's table would
// give it a false meaning. A killed program gets no meaning, because describe_end already names
// the signal.
std::string cause_of(const run_result& r, int index) {
    const ending& e = r.endings[index];
    std::string meaning;
    if (r.emulator_failed[index])
        meaning = "the emulator that starts it (" + r.emulator + ") failed before it ran";
    else if (e.kind == end_kind::exited)
        meaning = is_manager(index) ? manager_status_meaning(r, e.value)
                                    : service_status_meaning(r, PROGRAMS[index].service, e.value);
    return describe_end(index, e) + (meaning.empty() ? "" : ": " + meaning);
}

namespace {

// The line that tells the end which first broke the run, or the unexpected
// end, without its newline; "" when there is none.
std::string cause_line(const run_result& r) {
    // A negative first_break means that no program broke the run, so the interruption must be what
    // started the grace period. Only programs that pipeline-host itself ended are listed.
    if (r.grace_ran_out) {
        const std::string cause =
            r.first_break >= 0 ? cause_of(r, r.first_break) : "interrupted by " + describe_signal(r.interrupted_by);
        std::string names;
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (r.endings[i].by_host) names += std::string(" ") + PROGRAMS[i].name;
        return "pipeline-host: " + cause + ", so the run cannot finish; ended the programs still running after " +
               std::to_string(GRACE_SECONDS) + " seconds:" + names;
    }
    if (r.first_break >= 0) {
        // When the first break was pipeline-host's doing or the passed-on interruption, nothing is
        // said, and the other endings are not searched for a cause either.
        if (!unexpected(r.first_break, r.endings[r.first_break], r)) return "";
        return "pipeline-host: " + cause_of(r, r.first_break);
    }
    // Reached when nothing is recorded as breaking the run. A service that ended with
    // SERVICE_READ_FAILED is still worth a line, and the first such program in table order is the
    // one told.
    for (int i = 0; i < PROGRAM_COUNT; ++i) {
        if (!unexpected(i, r.endings[i], r)) continue;
        if (typed_read_cause(r) == read_cause::input_ended) return end_of_input_line(r, i);
        return "pipeline-host: " + cause_of(r, i);
    }
    return "";
}

}  // namespace

std::string what_went_wrong(const run_result& r) {
    // The refused line first: it is where the run stopped, and what broke
    // after it may only follow from it.
    std::string said;
    if (!r.input_refusal.empty()) said = "pipeline-host: " + r.input_refusal;
    // Neither part carries a newline, so one is put between them only when both exist.
    if (const std::string cause = cause_line(r); !cause.empty()) said += (said.empty() ? "" : "\n") + cause;
    if (said.empty()) return "";
    // The note continues the last line, so it has to come before the newline, while the hint is a
    // line of its own and brings its newline along.
    return said + dropped_note(r) + "\n" + stages_hint(r);
}

// One row per status, its meaning already broken into lines for the help. The last row has no
// status and holds the rule of precedence. A status must stay shorter than the column that
// exit_status_help gives it.
std::vector<status_row> exit_status_table() {
    // Generic, so that it takes both the scoped enum, which needs the cast, and plain constants.
    const auto n = [](auto v) { return std::to_string(static_cast<int>(v)); };
    return {
        {n(host_status::run_went_well),
         {"the run went well: the manager returned " + n(MANAGER_DONE) + " and every service",
          "ended with status " + n(SERVICE_DONE)}},
        {n(host_status::dialogue_failure),
         {"dialogue failure: the manager ended with another status",
          "(nothing chosen, an invalid or repeated choice, a failed read)"}},
        {n(host_status::usage_error),
         {"usage error: an unknown option, --trace without a file name,",
          "--jobs without a number from 1 to " + n(MOST_JOBS) + ", --dialogue, --progress or",
          "--jobs without STAGE, or a STAGE refused: an unknown name, a",
          "function named twice, a pattern missing or given to a function",
          "that takes none, a pattern of " + n(tul::wire::CONFIG_LIMIT + 1) + " bytes or more or with a newline;",
          "or descriptor 1 writing into the file of descriptor 0, where the",
          "output would be read again as input"}},
        {n(host_status::stage_failure),
         {"stage failure: a service ended with a status other than " + n(SERVICE_DONE) + ", or",
          "the run could not finish and pipeline-host ended programs"}},
        {n(host_status::host_failure),
         {"host failure: a program is missing or cannot be started, the",
          "trace cannot be written, or pipeline-host itself failed"}},
        {n(host_status::input_refused),
         {"input refused (with STAGE): a line over " + n(tul::wire::LINE_LIMIT) + " bytes or with a NUL",
          "byte, or a failed read; the lines before it went through"}},
        {n(SIGNAL_STATUS_BASE) + "+N",
         {"a program was killed by signal N, or the run was interrupted",
          "by signal N (Ctrl-C: " + n(SIGNAL_STATUS_BASE + SIGINT) + "); " + n(SIGNAL_STATUS_BASE + SIGPIPE) +
              " (SIGPIPE) when the reader of",
          "descriptor 1 went away before the end, as for other filters;",
          "interrupted, pipeline-host ends by the signal itself"}},
        {"",
         {"When several apply, the first of interruption, a program killed by a",
          "signal, dialogue failure and stage failure counts; input refused",
          "only when nothing else went wrong."}},
    };
}

std::string describe_signal(int signal) {
    std::string s = "signal " + std::to_string(signal);
    // sigabbrev_np gives a null pointer for a number it does not know, and then the number stands
    // alone. For 2 the result is "signal 2 (SIGINT)".
    if (const char* abbrev = ::sigabbrev_np(signal)) s += std::string(" (SIG") + abbrev + ")";
    return s;
}

// Knows two forms only: whatever was not killed is told as an exit, so the program must have
// ended. report_line handles the other kinds.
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
        // Tells a kill by pipeline-host apart from one that came from elsewhere, which the signal
        // alone would not show.
        if (e.by_host) line += ", ended by pipeline-host";
        break;
    case end_kind::running:
        line += ": still running";
        break;
    case end_kind::not_started:
        line += ": not started";
        break;
    }
    return line + "\n";
}

}  // namespace launcher
