// pipeline-host: starts the six programs of the system at once, beside this
// executable, with the descriptor arrangement they expect; waits for all of
// them; ends with a status that says how the run went (see verdict.h).
#include "message.h"
#include "options.h"
#include "start.h"
#include "system.h"
#include "verdict.h"
#include "watch.h"

#include <cerrno>
#include <cstring>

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

int run(const options& o) {
    check_standard_descriptors();
    const std::string dir = own_directory();
    check_programs(dir);

    const sigset_t watched = watched_signals();
    if (int e = sys::block_signals(watched)) fail("cannot block signals", e);

    const channels c = open_channels();
    const program_ids ids = start_all(dir, c);
    // Only the programs may hold channel ends: a reader must see the end of
    // its input once its writers are gone, and a writer must fail once its
    // reader is gone.
    close_channels(c);

    const run_result r = watch(ids, watched);
    if (o.report) report(r);
    return exit_status(r);
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
    using namespace launcher;
    options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        say("pipeline-host: " + error + "\nTry 'pipeline-host --help'.\n");
        return static_cast<int>(host_status::usage_error);
    }
    if (o.help) {
        const char* text = help_text();
        if (sys::write_all(1, text, std::strlen(text)) != 0) return static_cast<int>(host_status::host_failure);
        return static_cast<int>(host_status::run_went_well);
    }
    return run(o);
}
