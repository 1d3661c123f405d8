/*
 * Turns the command line into the flags that main acts on, and holds the text it prints for
 * --help. main calls the parser first: on false it prints the error text and ends with the usage
 * status, and only on true does it look at the flags, help before anything is started. Nothing
 * here prints or keeps state between calls.
 */
#include "options.h"

#include <string_view>

namespace launcher {

// Flags are only ever set, never cleared, so the caller must pass in a fresh `result`. `error` is
// written only when false is returned, and `result` may by then hold flags from earlier arguments.
bool parse_options(int argc, char** argv, options& result, std::string& error) {
    // Starts at 1 to skip the program's name; with no further arguments the loop does nothing and
    // the defaults stand.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            // Parsing goes on, so a bad argument after --help is still a usage error.
            result.help = true;
        } else if (arg == "--report") {
            result.report = true;
        } else {
            // Matches are exact: "--report=1" gives "unknown option '--report=1'", while "x" or an
            // empty argument counts as unexpected. The first bad argument ends the parse.
            error = (arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + std::string(arg) + "'";
            return false;
        }
    }
    return true;
}

// Returns a string literal, which lives as long as the program and must not be freed. Its numbers
// are plain text, so a change to a status or time limit must be repeated here by hand.
const char* help_text() {
    return "Usage: pipeline-host [--report]\n"
           "       pipeline-host --help\n"
           "\n"
           "Runs the pipeline system on this terminal. Starts its six programs at once\n"
           "from the directory that holds pipeline-host: the pipeline manager 'service'\n"
           "and the services 'contains', 'word-count', 'lacks', 'compress' and\n"
           "'decompress'. Each gets this terminal's descriptors 0, 1 and 2, the control\n"
           "channels of the services on descriptors 3 to 12, no arguments and an empty\n"
           "environment. Then it waits until all six have ended.\n"
           "\n"
           "The manager asks which functions to chain, in which order, and how to\n"
           "configure them. After that every line typed passes through the chosen\n"
           "functions in order, and the last one writes its result here.\n"
           "\n"
           "How a run ends:\n"
           "  Type a line whose first byte is NUL (Ctrl-@, or Ctrl-Space, then Enter):\n"
           "  each stage passes the end on to the next and ends. The end of input\n"
           "  (Ctrl-D at the start of a line) ends the run the same way, but the first\n"
           "  stage counts it as a failed read (its status 4), so the run ends with 3.\n"
           "  Ctrl-C ends the whole run at once. If a program dies or ends without\n"
           "  passing on the end of its stream, the run cannot finish: pipeline-host\n"
           "  ends the programs still running after 2 seconds and says so on\n"
           "  descriptor 2.\n"
           "\n"
           "Options:\n"
           "  --report  when the run is over, print one line per program on\n"
           "            descriptor 2: its name and its exit status, or the signal\n"
           "            that killed it\n"
           "  --help    print this text and start nothing\n"
           "\n"
           "Exit status:\n"
           "  0      the run went well: the manager returned 1 and every service\n"
           "         ended with status 0\n"
           "  1      dialogue failure: the manager ended with another status\n"
           "         (nothing chosen, an invalid or repeated choice, a failed read)\n"
           "  2      usage error: an unknown option or an argument\n"
           "  3      stage failure: a service ended with a status other than 0, or\n"
           "         the run could not finish and pipeline-host ended programs\n"
           "  4      host failure: a program is missing or cannot be started, or\n"
           "         pipeline-host itself failed\n"
           "  128+N  a program was killed by signal N, or the run was interrupted\n"
           "         by signal N (Ctrl-C: 130)\n"
           "  When several apply, the first of interruption, a program killed by a\n"
           "  signal, dialogue failure and stage failure counts.\n";
}

}  // namespace launcher
