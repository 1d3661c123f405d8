// pipeline-host: starts the six programs of the system at once, found by
// program_dir.h, with the descriptor arrangement they expect, as this
// machine runs 32-bit programs (runner.h); waits for all of them; ends with a
// status that says how the run went (see verdict.h). With stages on the
// command line it starts only the manager and those stages, answers the
// manager's dialogue itself and carries its own input and output through the
// pipeline (filter.h).
#include "clock.h"
#include "events.h"
#include "filter.h"
#include "input_end.h"
#include "message.h"
#include "options.h"
#include "program_dir.h"
#include "progress.h"
#include "relay.h"
#include "runner.h"
#include "stages.h"
#include "start.h"
#include "system.h"
#include "unused_channels.h"
#include "verdict.h"
#include "watch.h"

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

// The programs that ran, each with its end.
void report(const run_result& r) {
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (r.endings[i].kind != end_kind::not_started) say(report_line(i, r.endings[i]));
}

// The trace file's descriptor, opened before anything starts so that a bad
// name costs no run.
int open_trace_file(const std::string& path) {
    int fd = -1;
    if (int e = sys::open_for_writing(path, fd)) fail("cannot open the trace file '" + path + "'", e);
    if (int e = sys::move_at_or_above(fd, FREE_FD, fd)) fail("cannot open the trace file '" + path + "'", e);
    return fd;
}

// A trace that could not be written whole is said at once; how it counts
// is exit_status's.
bool trace_failed(const std::string& path, int error) {
    if (error == 0) return false;
    say("pipeline-host: cannot write the trace file '" + path + "': " + std::strerror(error) + "\n");
    return true;
}

// What a typed run left on descriptor 0 tells, where no program found its
// end, why a line could not be read there.
void look_at_what_was_left(run_result& r) {
    bool known = false;
    std::uint64_t waiting = 0;
    if (sys::bytes_waiting(tul::wire::STANDARD_INPUT, known, waiting) == 0 && known)
        r.left = waiting > 0 ? input_left::some : input_left::none;
}

// On a terminal a run that failed drops what was typed and not read, in
// either kind of run: what the user typed or pasted for the pipeline must
// never reach the shell as commands. Elsewhere what is left belongs to the
// caller, and a run that went well leaves the terminal as it is.
void drop_what_was_typed(run_result& r) {
    if (!r.from_terminal || exit_status(r) == static_cast<int>(host_status::run_went_well)) return;
    bool known = false;
    std::uint64_t waiting = 0;
    const bool some = sys::bytes_waiting(tul::wire::STANDARD_INPUT, known, waiting) == 0 && known && waiting > 0;
    r.typed_input_dropped = sys::discard_typed_input(tul::wire::STANDARD_INPUT) == 0 && some;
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

// Output appended to the file that is the input, or written past where its
// reading starts, would be read again as input, and the run would go on
// until the disk is full. Refused before anything starts; `> f` on a file
// that is not the input, or the input itself truncated, stays allowed.
void refuse_output_into_input() {
    using tul::wire::STANDARD_INPUT;
    using tul::wire::STANDARD_OUTPUT;
    bool regular = false;
    std::uint64_t left = 0;
    if (sys::bytes_left_in_file(STANDARD_INPUT, regular, left) != 0 || !regular) return;
    if (!sys::same_file(STANDARD_INPUT, STANDARD_OUTPUT)) return;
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

// decompress reads only what compress wrote. Another tool's compressed file
// given to it is refused before anything starts, with a word on what it
// looks like: the NUL bytes and long lines it holds would say less. Returns
// what was read of the input to tell, for the first stage.
input_start refuse_foreign_input(const stage_list& stages) {
    if (stages.empty() || PROGRAMS[stages.front().program].service != tul::wire::DECOMPRESS) return {};
    input_start start = read_input_start(tul::wire::STANDARD_INPUT);
    if (const char* words = tul::wire::foreign_format_of(start.bytes)) {
        say(std::string("pipeline-host: the input looks like ") + words + ", not a stream that compress wrote\n");
        sys::quit(static_cast<int>(host_status::input_refused));
    }
    return start;
}

int run(const options& o, const stage_list& stages) {
    const timespec start = now();
    check_standard_descriptors();
    refuse_output_into_input();
    const std::string dir = program_directory(own_directory());
    const program_set to_start = programs_to_start(stages);
    check_programs(dir, to_start);
    runner how = runner::for_this_run();
    const input_start start_of_input = refuse_foreign_input(stages);
    // A write on descriptor 2, or into a channel under --trace, whose reader
    // is gone must fail, not end pipeline-host. The programs get the default
    // action back before their exec.
    if (int e = sys::ignore_signal(SIGPIPE)) fail("cannot ignore SIGPIPE", e);
    std::optional<trace> t;
    if (!o.trace.empty()) t.emplace(open_trace_file(o.trace), start);

    const sigset_t watched = watched_signals();
    if (int e = sys::block_signals(watched)) fail("cannot block signals", e);

    // A typed run without a trace only waits for signals; everything else
    // has bytes to move meanwhile.
    std::optional<event_loop> loop;
    if (t || !stages.empty()) loop.emplace(watched);
    std::optional<relay> relayed;
    if (t) {
        relayed.emplace(*t, to_start);
        loop->add(*relayed);
    }
    std::optional<filter_plumbing> filter;
    std::optional<input_end_report> input_end;
    if (!stages.empty()) filter.emplace(stages, o.dialogue, start_of_input);
    else input_end.emplace();
    channels c = relayed ? relayed->program_ends() : open_channels();
    const program_ids ids = start_all(dir, c, filter ? filter->ends() : input_end->ends(), to_start, how);
    std::optional<unused_channels> unused;
    if (filter && !relayed) loop->add(unused.emplace(c, to_start));
    // Only the programs may hold channel ends (and under --trace, the relay
    // its own; in a run with stages, pipeline-host the reading ends of the
    // services it did not start): a reader must see the end of its input
    // once its writers are gone, and a writer must fail once its reader is
    // gone.
    close_channels(c);
    if (filter) filter->started(*loop);
    if (input_end) input_end->started();
    std::optional<progress_meter> shown;
    if (filter && o.progress) loop->add(shown.emplace(filter->feed(), start));

    end_observer on_end;
    if (filter) on_end = [&filter](int index, const ending& e) { filter->program_ended(index, e); };
    run_result r = watch(ids, watched, loop ? &*loop : nullptr, on_end);
    if (filter) filter->finish();
    if (shown) shown->finish();
    r.trace_failed = trace_failed(o.trace, relayed ? relayed->finish() : 0);
    if (filter && filter->output_reader_gone()) output_reader_gone(r);
    r.input_refused = filter && filter->input() != input_problem::none;
    if (filter) r.input_refusal = filter->refusal();
    r.typed = stages.empty();
    r.from_terminal = sys::is_terminal(tul::wire::STANDARD_INPUT);
    if (r.typed) {
        r.input_ended = input_end->input_ended();
        look_at_what_was_left(r);
    }
    look_at_the_emulator(r, dir, how);
    drop_what_was_typed(r);
    if (const std::string why = what_went_wrong(r); !why.empty()) say(why);
    if (o.report) report(r);
    if (const int signal = ending_signal(r)) sys::end_by_signal(signal);
    return exit_status(r);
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
        return refused(arg) && (arg == "-" || sys::exists(arg));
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
