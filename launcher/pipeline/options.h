// Command line of pipeline-host.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// The most runs that --jobs may ask to go side by side.
constexpr int MOST_JOBS = 1024;

struct options {
    bool help = false;      // --help: print the help text and start nothing
    bool version = false;   // --version: print the version and start nothing
    bool report = false;    // --report: one line per program on descriptor 2 at the end
    bool dialogue = false;  // --dialogue: the manager's transcript on descriptor 2 (runs with stages)
    bool progress = false;  // --progress: how far the input has got, on descriptor 2 (runs with stages)
    std::string trace;      // --trace FILE: where to record the channels; empty: no trace
    int jobs = 0;           // --jobs N: runs side by side over a file's parts; 0: one per processor
    std::vector<std::string> stages;  // the STAGE arguments; none: the dialogue on the terminal
};

// Parses argv[1] to argv[argc - 1] with getopt_long: options may stand
// anywhere before "--", and every other argument is a STAGE. Returns false,
// with a message for the user in `error`, for an unknown option, --trace
// without a file name, --jobs without a number from 1 to MOST_JOBS, or
// --dialogue, --progress or --jobs without stages. The STAGE arguments are
// checked by parse_stages.
bool parse_options(int argc, char** argv, options& result, std::string& error);

}  // namespace launcher
