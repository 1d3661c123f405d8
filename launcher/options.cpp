/*
 * Turns a command line without stages into an options value, and holds the version and help texts.
 * The parse goes through the words from left to right, sets a field for each option it knows, and
 * stops at the first word it cannot use, with a message left in `error`. It prints nothing and
 * starts nothing; acting on the fields is up to the caller. The help text repeats the parser's
 * options by hand, so a change to one needs the same change to the other.
 */
#include "options.h"

#include <string_view>

namespace launcher {

namespace {

// Its length, 7, also cuts the joined form: in `--trace=out` the '=' is at index 7 and the file
// name starts at 8.
constexpr std::string_view TRACE = "--trace";

}  // namespace

// The flags are set but not reset here, so `result` has to come in with its defaults. After a
// false return it still holds what the words before the bad one set.
bool parse_options(int argc, char** argv, options& result, std::string& error) {
    // The index also moves on inside the loop: the word after a bare --trace is taken as the file
    // name unseen, so `--trace --report` names a file "--report" and asks for no report.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            // The parse goes on after this, so a bad word later on the line still makes the whole
            // command line fail.
            result.help = true;
        } else if (arg == "--version") {
            result.version = true;
        } else if (arg == "--report") {
            result.report = true;
        } else if (arg == TRACE || (arg.starts_with(TRACE) && arg[TRACE.size()] == '=')) {
            // "--trace FILE" or "--trace=FILE".
            if (arg.size() > TRACE.size()) result.trace = arg.substr(TRACE.size() + 1);
            else if (i + 1 < argc) result.trace = argv[++i];
            else result.trace.clear();
            // Empty in three cases: --trace as the last word, where clear() also drops a name
            // given earlier; `--trace=` with nothing behind it; and an empty argument after
            // --trace. Of several good names the last one counts.
            if (result.trace.empty()) {
                error = "option '--trace' needs a file name";
                return false;
            }
        } else {
            // `--tracer` ends up here too, because its index 7 holds 'r' and not '='. A lone "-"
            // is reported as an option, an empty word as an unexpected argument.
            error = (arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + std::string(arg) + "'";
            return false;
        }
    }
    return true;
}

// The macro has to expand to a string literal, since it is joined with its neighbours at compile
// time.
const char* version_text() { return "pipeline-host " PIPELINE_HOST_VERSION "\n"; }

const char* help_text() {
    // The descriptors in the example session follow from the service ids: channel i is written on
    // 2i+3 and read on 2i+4. 'lacks' is service 2, so 'contains' writes to 7 and 'lacks' reads
    // from 8. Likewise 130 for Ctrl-C is 128 plus 2, the number of SIGINT.
    return "Usage: pipeline-host [--report] [--trace FILE]\n"
           "       pipeline-host --help | --version\n"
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
           "  --report      when the run is over, print one line per program on\n"
           "                descriptor 2: its name and its exit status, or the\n"
           "                signal that killed it\n"
           "  --trace FILE  record in FILE every byte that crosses a control channel,\n"
           "                with its channel and time, and at the end the lines and\n"
           "                bytes of each channel; the programs see no difference\n"
           "  --help        print this text and start nothing\n"
           "  --version     print the version and start nothing\n"
           "\n"
           "Exit status:\n"
           "  0      the run went well: the manager returned 1 and every service\n"
           "         ended with status 0\n"
           "  1      dialogue failure: the manager ended with another status\n"
           "         (nothing chosen, an invalid or repeated choice, a failed read)\n"
           "  2      usage error: an unknown option, an argument, or --trace\n"
           "         without a file name\n"
           "  3      stage failure: a service ended with a status other than 0, or\n"
           "         the run could not finish and pipeline-host ended programs\n"
           "  4      host failure: a program is missing or cannot be started, the\n"
           "         trace cannot be written, or pipeline-host itself failed\n"
           "  128+N  a program was killed by signal N, or the run was interrupted\n"
           "         by signal N (Ctrl-C: 130)\n"
           "  When several apply, the first of interruption, a program killed by a\n"
           "  signal, dialogue failure and stage failure counts.\n"
           "\n"
           "Example session: keep the lines that contain 'foo' and lack 'bar'. The\n"
           "lines after '> ' are typed; ^@ stands for Ctrl-@ (the line that ends the\n"
           "run). The result, 'foo one' and 'xfoo', comes 2 seconds after the wiring.\n"
           "  $ pipeline-host\n"
           "  Function pipelines made easy!\n"
           "  available functions include:\n"
           "  0: contains\n"
           "  1: word-count\n"
           "  2: lacks\n"
           "  3: compress\n"
           "  4: decompress\n"
           "  Which function do you wish to include?  Available: [01234] (Enter an ...\n"
           "  > 0\n"
           "  Which function do you wish to include?  Available: [1234] (Enter an ...\n"
           "  > 2\n"
           "  Which function do you wish to include?  Available: [134] (Enter an ...\n"
           "  >\n"
           "  Setting word-count to read from 65535 and write to 65535 (via 5)\n"
           "  Setting compress to read from 65535 and write to 65535 (via 9)\n"
           "  Setting decompress to read from 65535 and write to 65535 (via 11)\n"
           "  function pipeline: contains lacks\n"
           "  How do you want to configure 'contains'?\n"
           "  > foo\n"
           "  How do you want to configure 'lacks'?\n"
           "  > bar\n"
           "  Setting contains to read from 0 and write to 7 (via 3)\n"
           "  Setting lacks to read from 8 and write to 1 (via 7)\n"
           "  > foo one\n"
           "  > foo bar\n"
           "  > xfoo\n"
           "  > ^@\n"
           "  foo one\n"
           "  xfoo\n"
           "  $ echo $?\n"
           "  0\n";
}

}  // namespace launcher
