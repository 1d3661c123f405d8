// pipeline-host: starts the six programs of the system at once, beside this
// executable, with the descriptor arrangement they expect; waits for all of
// them; ends with a status that says how the run went (see verdict.h). With
// stages on the command line it answers the manager's dialogue itself and
// carries its own input and output through the pipeline (filter.h).
#include "clock.h"
#include "events.h"
#include "filter.h"
#include "message.h"
#include "options.h"
#include "relay.h"
#include "stages.h"
#include "start.h"
#include "system.h"
#include "verdict.h"
#include "watch.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace launcher {
namespace {

// The programs share descriptors 0, 1 and 2 with pipeline-host; one that is
// not open would make a pipe take its number.
void check_standard_descriptors() {
    for (int fd = 0; fd < FIRST_CHANNEL_FD; ++fd)
        if (!sys::is_open(fd)) give_up("descriptor " + std::to_string(fd) + " is not open");
}

// The directory that holds pipeline-host's own executable.
std::string own_directory() {
    std::string path;
    if (int e = sys::own_executable(path)) fail("cannot find its own executable", e);
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void report(const run_result& r) {
    for (int i = 0; i < PROGRAM_COUNT; ++i) say(report_line(i, r.endings[i]));
}

// The trace file's descriptor, opened before anything starts so that a bad
// name costs no run.
int open_trace_file(const std::string& path) {
    int fd = -1;
    if (int e = sys::open_for_writing(path, fd)) fail("cannot open the trace file '" + path + "'", e);
    if (int e = sys::move_at_or_above(fd, FREE_FD, fd)) fail("cannot open the trace file '" + path + "'", e);
    return fd;
}

// A trace that could not be written whole fails the run only if nothing
// else did: the programs themselves saw no difference.
int with_trace_result(int status, const std::string& path, int error) {
    if (error == 0) return status;
    say("pipeline-host: cannot write the trace file '" + path + "': " + std::strerror(error) + "\n");
    return status == static_cast<int>(host_status::run_went_well) ? static_cast<int>(host_status::host_failure)
                                                                  : status;
}

// A run with stages ends as its input and output went, where nothing else
// decided: a reader of descriptor 1 gone early counts as SIGPIPE, a refused
// input only when the run otherwise went well.
int with_filter_result(int status, run_result& r, const filter_plumbing& f) {
    if (f.output_reader_gone() && r.interrupted_by == 0) {
        r.interrupted_by = SIGPIPE;
        return exit_status(r);
    }
    if (status == static_cast<int>(host_status::run_went_well) && f.input() != input_problem::none)
        return static_cast<int>(host_status::input_refused);
    return status;
}

int run(const options& o, const stage_list& stages) {
    const timespec start = now();
    check_standard_descriptors();
    const std::string dir = own_directory();
    check_programs(dir);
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
        relayed.emplace(*t);
        loop->add(*relayed);
    }
    std::optional<filter_plumbing> filter;
    if (!stages.empty()) filter.emplace(stages, o.dialogue);
    const channels c = relayed ? relayed->program_ends() : open_channels();
    const program_ids ids = start_all(dir, c, filter ? filter->ends() : program_ends{});
    // Only the programs may hold channel ends (and under --trace, the relay
    // its own): a reader must see the end of its input once its writers are
    // gone, and a writer must fail once its reader is gone.
    close_channels(c);
    if (filter) filter->started(*loop);

    end_observer on_end;
    if (filter) on_end = [&filter](int index, const ending& e) { filter->program_ended(index, e); };
    run_result r = watch(ids, watched, loop ? &*loop : nullptr, on_end);
    if (filter) filter->finish();
    int status = with_trace_result(exit_status(r), o.trace, relayed ? relayed->finish() : 0);
    if (filter) status = with_filter_result(status, r, *filter);
    if (o.report) report(r);
    return status;
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
    using namespace launcher;
    options o;
    std::string error;
    stage_list stages;
    if (!parse_options(argc, argv, o, error) || (!(o.help || o.version) && !parse_stages(o.stages, stages, error))) {
        say("pipeline-host: " + error + "\nTry 'pipeline-host --help'.\n");
        return static_cast<int>(host_status::usage_error);
    }
    if (o.help || o.version) {
        const char* text = o.help ? help_text() : version_text();
        if (sys::write_all(1, text, std::strlen(text)) != 0) return static_cast<int>(host_status::host_failure);
        return static_cast<int>(host_status::run_went_well);
    }
    return run(o, stages);
}
