/*
 * Builds the texts behind --help and --version. The help is put together once, on the first call
 * of help_text, out of fixed lines and of parts made from the program tables, the limits and the
 * exit status table, so that those parts follow their constants when one changes. One paragraph
 * holds names of varying length and is filled to the line width by code, while the other lines are
 * broken by hand and have to be kept narrow by whoever edits them.
 */
#include "tell/help.h"

#include "pipeline/programs.h"
#include "tell/verdict.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tul/wire.h>
#include <utility>

namespace launcher {

// The literals are joined at compile time, so PIPELINE_HOST_VERSION has to be a string literal,
// and the pointer stays valid for the whole run.
const char* version_text() { return "pipeline-host " PIPELINE_HOST_VERSION "\n"; }

namespace {

std::string n(std::size_t v) { return std::to_string(v); }
// A scoped enum does not convert to std::size_t by itself, hence an overload that casts it.
std::string n(host_status s) { return std::to_string(static_cast<int>(s)); }

// The widest line of the help's prose.
constexpr std::size_t HELP_WIDTH = 77;

// `text`, words parted by single spaces, filled into lines of at most
// HELP_WIDTH bytes, each with its newline.
std::string filled(std::string_view text) {
    std::string lines, line;
    for (std::string_view rest = text; !rest.empty();) {
        // The last word has no space after it: find then gives npos, and the minimum turns that
        // into the length of the rest.
        const std::size_t space = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, space);
        // Takes the space along with the word, but no more than is left, since remove_prefix must
        // not go past the end of the view.
        rest.remove_prefix(std::min(space + 1, rest.size()));
        // The 1 is the space before the word: a line of 70 bytes still takes a word of 6 (77 in
        // all), while one of 7 starts a new line. A word longer than HELP_WIDTH is not split and
        // gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > HELP_WIDTH) lines += std::exchange(line, "") + "\n";
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    // The loop puts out a line only when the next word does not fit, so the last one is still
    // waiting here.
    return lines + line + "\n";
}

// "'a', 'b' and 'c'": the services by their names, in the table's order.
std::string service_names() {
    std::string names;
    for (const tul::wire::service_entry& s : tul::wire::SERVICES) {
        // First and last are told by id, not by position, so this needs a table whose ids run from
        // 0 up in its order. For ids 0, 1 and 2 the separators are nothing, a comma and " and ".
        const bool last = s.id == tul::wire::SERVICE_COUNT - 1;
        names += std::string(s.id == 0 ? "" : last ? " and " : ", ") + "'" + s.name + "'";
    }
    return names;
}

// The manager's list of the functions, as it shows it: "0: contains".
std::string function_menu() {
    std::string menu;
    // The two leading spaces match the indentation of the example session, where this list is
    // inserted.
    for (const tul::wire::service_entry& s : tul::wire::SERVICES) menu += "  " + n(s.id) + ": " + s.name + "\n";
    return menu;
}

// What the help says of the programs it starts: "all six".
constexpr const char* ALL_PROGRAMS = "all six";
// The count is spelled as words and cannot be derived, so a change in the number of programs stops
// the build here until the words are changed too.
static_assert(PROGRAM_COUNT == 6, "ALL_PROGRAMS counts the programs");

// The pieces become one run of words before filling, so each joint needs exactly one space, at the
// end of one piece or the start of the next. The result ends with a newline, and the "\n" that
// follows it in the help makes the empty line.
std::string programs_paragraph() {
    return filled(std::string("Runs the pipeline system: its manager '") + tul::wire::MANAGER_PROGRAM +
                  "' and the services " + service_names() + ", " + ALL_PROGRAMS +
                  " started at once from the folder where pipeline-host keeps them, with the control channels of "
                  "the services on descriptors " + n(FIRST_CHANNEL_FD) + " to " + n(LAST_CHANNEL_FD) +
                  " and no arguments; their environment holds only settings for the host layer beneath them. "
                  "Then it waits until " + ALL_PROGRAMS + " have ended.");
}

// The table of exit statuses as --help lays it out: each status in a column
// of its own with its meaning beside it, then the rule for several.
std::string exit_status_help() {
    // Must be more than the longest status, or the padding below, an unsigned subtraction, leaves
    // no gap or wraps around. "128+N" has 5 bytes and gets 2 spaces.
    constexpr std::size_t STATUS_COLUMN = 7;
    std::string text;
    for (const status_row& row : exit_status_table()) {
        // A row without a status is the closing rule: it gets no column at all, so its lines start
        // at the left indentation.
        const std::string first = row.status + std::string(row.status.empty() ? 0 : STATUS_COLUMN - row.status.size(), ' ');
        const std::string rest(row.status.empty() ? 0 : STATUS_COLUMN, ' ');
        for (std::size_t i = 0; i < row.meaning.size(); ++i) text += "  " + (i == 0 ? first : rest) + row.meaning[i] + "\n";
    }
    return text;
}

// The sum starts with a std::string so that each + after it appends to a string. In the example
// session only the function list, the seconds of waiting and the last status are derived. The
// choices on offer, the "Setting" lines and their descriptor numbers are fixed text, to be changed
// by hand with the service table: 'lacks' has id 2, so its channel has the ends 2*2+3 = 7 and
// 2*2+4 = 8, which is why contains writes to 7 and lacks reads from 8.
std::string help_text_of_build() {
    return std::string("Usage: pipeline-host [--report] [--trace FILE] [--dialogue] [--progress] [--jobs N]\n"
           "                     [--] STAGE...\n"
           "       pipeline-host [--report] [--trace FILE]\n"
           "       pipeline-host --help | --version\n"
           "\n") + programs_paragraph() +
           "\n"
           "With STAGE arguments it is a filter: the pipeline is named on the command\n"
           "line, descriptor 0 goes through it, and descriptor 1 gets the result. Only\n"
           "the manager and the functions named are started.\n"
           "  pipeline-host 'contains error' 'lacks debug' word-count < app.log\n"
           "  pipeline-host compress < notes.txt > notes.z\n"
           "  pipeline-host decompress < notes.z\n"
           "A STAGE is one argument: a function's name, then, for contains and lacks,\n"
           "one space and the pattern, byte for byte (an empty one: 'lacks ' with a\n"
           "trailing space). pipeline-host answers the manager's dialogue itself; its\n"
           "transcript is dropped (--dialogue shows it on descriptor 2). The input ends\n"
           "the run as a good run. Lines are at most " + n(tul::wire::LINE_LIMIT) + " bytes and hold no NUL byte:\n"
           "at a line that breaks this the run stops, after the lines before it, with\n"
           "status " + n(host_status::input_refused) +
           ". Empty lines carry nothing and are skipped by every function.\n"
           "\n"
           "Without STAGE arguments the manager holds its dialogue on this terminal:\n"
           "it asks which functions to chain, in which order, and how to configure\n"
           "them. After that every line typed passes through the chosen functions in\n"
           "order, and the last one writes its result here.\n"
           "\n"
           "How a typed run ends:\n"
           "  Type a line whose first byte is NUL (Ctrl-@, or Ctrl-Space, then Enter):\n"
           "  each stage passes the end on to the next and ends. The end of input\n"
           "  (Ctrl-D at the start of a line) ends the run the same way, but the first\n"
           "  stage counts it as a failed read (its status " + n(SERVICE_READ_FAILED) + "), so the run ends with " +
           n(host_status::stage_failure) + ".\n"
           "  Ctrl-C ends the whole run at once. If a program dies or ends without\n"
           "  passing on the end of its stream, the run cannot finish: pipeline-host\n"
           "  ends the programs still running after " + n(GRACE_SECONDS) + " seconds and says so on\n"
           "  descriptor 2.\n"
           "\n"
           "Options:\n"
           "  --report      when the run is over, print one line per program on\n"
           "                descriptor 2: its name and its exit status, or the\n"
           "                signal that killed it\n"
           "  --trace FILE  record in FILE every byte that crosses a control channel,\n"
           "                with its channel and time, and at the end the lines and\n"
           "                bytes of each channel; the programs see no difference\n"
           "  --dialogue    with STAGE arguments: show the manager's transcript (its\n"
           "                prompts, the pipeline line and its \"Setting\" lines) on\n"
           "                descriptor 2\n"
           "  --progress    with STAGE arguments: show on descriptor 2 how much of the\n"
           "                input has gone in, its rate, and for a regular file the\n"
           "                share done and the time left\n"
           "  --jobs N      with STAGE arguments: run N runs side by side over the parts\n"
           "                of a large file (default: one per processor it may use);\n"
           "                --jobs 1 is one run\n"
           "  --help        print this text and start nothing\n"
           "  --version     print the version and start nothing\n"
           "\n"
           "Exit status:\n" + exit_status_help() +
           "\n"
           "Example session: keep the lines that contain 'foo' and lack 'bar'. The\n"
           "lines after '> ' are typed; ^@ stands for Ctrl-@ (the line that ends the\n"
           "run). The result, 'foo one' and 'xfoo', comes " + n(tul::wire::WIRING_WAIT_SECONDS) +
           " seconds after the wiring.\n"
           "The same as a filter: pipeline-host 'contains foo' 'lacks bar'\n"
           "  $ pipeline-host\n"
           "  Function pipelines made easy!\n"
           "  available functions include:\n" + function_menu() +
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
           "  " + n(host_status::run_went_well) + "\n";
}

}  // namespace

const char* help_text() {
    // Being static, the string outlives the call, and as nothing changes it afterwards, the
    // pointer handed out stays valid for later callers.
    static const std::string text = help_text_of_build();
    return text.c_str();
}

}  // namespace launcher
