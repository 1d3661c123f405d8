// pipeline-host: starts the six programs of the system at once, found by
// program_dir.h, with the descriptor arrangement they expect, as this
// machine runs 32-bit programs (runner.h); waits for all of them; ends with a
// status that says how the run went (see verdict.h). What differs between a
// typed run and one with stages on the command line is the run's plan
// (plan.h).
#include "run/clock.h"
#include "run/events.h"
#include "tell/message.h"
#include "pipeline/options.h"
#include "run/plan.h"
#include "start/program_dir.h"
#include "start/runner.h"
#include "pipeline/stages.h"
#include "start/start.h"
#include "tell/help.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tell/verdict.h"
#include "run/watch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace launcher {
namespace {

// The programs share descriptors 0, 1 and 2 with pipeline-host; one that is
// not open would make a pipe take its number. Descriptor 2 closed, as cron
// and daemons may start a tool, gets the null device: the run goes on as
// usual, and what would be said there goes nowhere.
void check_standard_descriptors() {
    for (int fd = 0; fd < tul::wire::STANDARD_ERROR; ++fd)
        if (!sys::is_open(fd)) give_up("descriptor " + std::to_string(fd) + " is not open");
    if (sys::is_open(tul::wire::STANDARD_ERROR)) return;
    // Nothing can be said if this fails.
    int null_fd = -1;
    if (sys::open_null(null_fd) != 0) sys::quit(static_cast<int>(host_status::host_failure));
    // 0 and 1 are open, so the null device came at 2, close-on-exec.
    if (sys::keep_across_exec(null_fd) != 0 || null_fd != tul::wire::STANDARD_ERROR)
        sys::quit(static_cast<int>(host_status::host_failure));
}

// Output appended to the file that is the input, or written past where its
// reading starts, would be read again as input, and the run would go on
// until the disk is full. Refused before anything starts; `> f` on a file
// that is not the input, or the input itself truncated, stays allowed.
void refuse_output_into_input() {
    using tul::wire::STANDARD_INPUT;
    using tul::wire::STANDARD_OUTPUT;
    bool regular = false;
    std::uint64_t left = 0;
    if (bytes_left_in_file(STANDARD_INPUT, regular, left) != 0 || !regular) return;
    if (!same_file(STANDARD_INPUT, STANDARD_OUTPUT)) return;
    bool appends = false;
    std::uint64_t read_at = 0, write_at = 0;
    if (sys::appends(STANDARD_OUTPUT, appends) != 0 || sys::offset(STANDARD_INPUT, read_at) != 0 ||
        sys::offset(STANDARD_OUTPUT, write_at) != 0)
        return;
    if (!appends && write_at <= read_at) return;
    say("pipeline-host: descriptor 1 writes into the file of descriptor 0, where the output would be read again "
        "as input; nothing was started\n");
    sys::quit(static_cast<int>(host_status::usage_error));
}

// A write on descriptor 2, or into a channel under --trace, whose reader is
// gone must fail, not end pipeline-host. The programs get the default
// action back before their exec.
void ignore_broken_pipes() {
    if (int e = sys::ignore_signal(SIGPIPE)) fail("cannot ignore SIGPIPE", e);
}

// Where the emulator started the programs, an end that a program's own
// statuses do not explain may be the emulator's: a trial start tells.
void look_at_the_emulator(run_result& r, const std::string& dir, const runner& how) {
    if (!how.emulated()) return;
    r.emulator = how.file("");
    std::optional<bool> runs;
    for (int i = 0; i < PROGRAM_COUNT; ++i) {
        if (!unexplained_end(i, r.endings[i])) continue;
        if (!runs) runs = emulator_runs(how, dir, i);
        r.emulator_failed[i] = !*runs;
    }
}

// Whether descriptor 0 is a terminal, and whether anything was left there
// unread, where the verdict reads it: in a typed run it tells why a line
// could not be read whole, on a terminal whether a drop took anything.
void look_at_descriptor_0(run_result& r) {
    using tul::wire::STANDARD_INPUT;
    r.from_terminal = sys::is_terminal(STANDARD_INPUT);
    if (!r.typed && !r.from_terminal) return;
    bool known = false;
    std::uint64_t waiting = 0;
    if (bytes_waiting(STANDARD_INPUT, known, waiting) == 0 && known)
        r.left = waiting > 0 ? input_left::some : input_left::none;
}

// Ends pipeline-host by `signal`, as the run was ended: its default action
// restored, the signal raised and let through. pipeline-host only passes on
// how the run ended, so it leaves no core, whatever the signal. Returns
// only if the signal did not end it.
void end_by_signal(int signal) {
    sys::no_core_dumps();
    if (sys::default_action(signal) != 0) return;
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    // Blocked, the raised signal waits until the mask lets it through.
    if (sys::raise_signal(signal) != 0) return;
    sys::unblock_signals(just);
}

// What --report says: a line for each program that ran, with its end; in a
// run split into parts, the programs of each part, the part named first.
std::string report_lines(const run_result& r) {
    const auto lines_of = [](const std::array<ending, PROGRAM_COUNT>& endings, const std::string& part) {
        std::string text;
        for (int i = 0; i < PROGRAM_COUNT; ++i)
            if (endings[i].kind != end_kind::not_started) text += part + report_line(i, endings[i]);
        return text;
    };
    if (r.part_endings.size() <= 1) return lines_of(r.endings, "");
    std::string text;
    for (std::size_t k = 0; k < r.part_endings.size(); ++k)
        text += lines_of(r.part_endings[k],
                         "part " + std::to_string(k + 1) + " of " + std::to_string(r.part_endings.size()) + ": ");
    return text;
}

// Tells how the run went, once all its facts are in: what was typed and not
// read is dropped where the verdict says so, what went wrong is said, and
// with --report every program's end. Ends by the signal that interrupted
// the run, or returns the run's exit status.
int report(const options& o, const run_result& r) {
    if (drops_what_was_typed(r)) sys::discard_typed_input(tul::wire::STANDARD_INPUT);
    if (const std::string why = what_went_wrong(r); !why.empty()) say(why);
    if (o.report) say(report_lines(r));
    if (const int signal = ending_signal(r)) end_by_signal(signal);
    return exit_status(r);
}

int run(const options& o, const stage_list& stages) {
    const timespec start = now();
    check_standard_descriptors();
    refuse_output_into_input();
    const std::string dir = program_directory(own_directory());
    const program_set to_start = programs_to_start(stages);
    check_programs(dir, to_start);
    runner how = runner::for_this_run();
    ignore_broken_pipes();
    const std::unique_ptr<run_plan> plan = plan_for(o, stages, start);
    event_loop loop;
    watch programs(loop);
    plan->start(dir, how, loop, programs);
    programs.wait();
    run_result r = plan->finish(programs);
    look_at_the_emulator(r, dir, how);
    look_at_descriptor_0(r);
    return report(o, r);
}

// For a refused STAGE that names a file, as it would with grep, or is "-",
// which other tools read as standard input: the input comes on descriptor
// 0. "" when no refused STAGE is either.
std::string input_hint(const std::vector<std::string>& args) {
    const auto refused = [](const std::string& arg) {
        stage_list alone;
        std::string ignored;
        return !parse_stages({arg}, alone, ignored);
    };
    const auto named = std::find_if(args.begin(), args.end(), [&refused](const std::string& arg) {
        return refused(arg) && (arg == "-" || exists(arg));
    });
    if (named == args.end()) return "";
    if (*named == "-") return "pipeline-host: '-' is not needed: the input always comes on descriptor 0\n";
    return "pipeline-host: '" + *named + "' names a file; the input comes on descriptor 0: < " + *named + "\n";
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
    using namespace launcher;
    options o;
    std::string error;
    stage_list stages;
    if (!parse_options(argc, argv, o, error) || (!(o.help || o.version) && !parse_stages(o.stages, stages, error))) {
        say("pipeline-host: " + error + "\n" + input_hint(o.stages) + "Try 'pipeline-host --help'.\n");
        return static_cast<int>(host_status::usage_error);
    }
    if (o.help || o.version) {
        const char* text = o.help ? help_text() : version_text();
        if (const int e = sys::write_all(tul::wire::STANDARD_OUTPUT, text, std::strlen(text))) {
            say(std::string("pipeline-host: cannot write the ") + (o.help ? "help" : "version") +
                " on descriptor 1: " + std::strerror(e) + "\n");
            return static_cast<int>(host_status::host_failure);
        }
        return static_cast<int>(host_status::run_went_well);
    }
    return run(o, stages);
}
