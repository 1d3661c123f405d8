#include "pipeline/options.h"

#include <array>
#include <cstddef>
#include <getopt.h>
#include <utility>
#include <string>
#include <string_view>

namespace launcher {

namespace {

enum option_code : int {
    HELP = 'h',
    VERSION = 'V',
    REPORT = 'r',
    TRACE = 't',
    DIALOGUE = 'd',
    PROGRESS = 'p',
    JOBS = 'j',
};

constexpr std::array<option, 8> LONG_OPTIONS{{
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},
    {"report", no_argument, nullptr, REPORT},
    {"trace", required_argument, nullptr, TRACE},
    {"dialogue", no_argument, nullptr, DIALOGUE},
    {"progress", no_argument, nullptr, PROGRESS},
    {"jobs", required_argument, nullptr, JOBS},
    {nullptr, 0, nullptr, 0},
}};

// -h and -V as for other tools; the leading ':' makes a missing argument
// come back as ':' instead of a message of getopt's own.
constexpr const char* SHORT_OPTIONS = ":hV";

std::string jobs_wanted() { return "option '--jobs' needs a number from 1 to " + std::to_string(MOST_JOBS); }

// The number `text` spells in decimal digits alone, from 1 to MOST_JOBS, or 0.
int jobs_in(std::string_view text) {
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        if (n > MOST_JOBS) return 0;
    }
    return n;
}

// Takes one option that getopt_long has found; false with `error` set.
bool take_option(int code, const char* arg, const char* word, options& result, std::string& error) {
    switch (code) {
    case HELP: result.help = true; return true;
    case VERSION: result.version = true; return true;
    case REPORT: result.report = true; return true;
    case DIALOGUE: result.dialogue = true; return true;
    case PROGRESS: result.progress = true; return true;
    case TRACE:
        result.trace = arg;
        if (!result.trace.empty()) return true;
        error = "option '--trace' needs a file name";
        return false;
    case JOBS:
        result.jobs = jobs_in(arg);
        if (result.jobs != 0) return true;
        error = jobs_wanted();
        return false;
    case ':':
        error = optopt == JOBS ? jobs_wanted() : "option '--trace' needs a file name";
        return false;
    default:
        error = "unknown option '" + std::string(word) + "'";
        return false;
    }
}

}  // namespace

bool parse_options(int argc, char** argv, options& result, std::string& error) {
    opterr = 0;
    optind = 1;
    for (;;) {
        const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS.data(), nullptr);
        if (code == -1) break;
        // The word just taken; for an option given as "-x" inside a group,
        // optopt names it.
        const std::string_view last = argv[optind - 1];
        const std::string word = code == '?' && !last.starts_with("--") ? std::string("-") + static_cast<char>(optopt)
                                                                        : std::string(last);
        if (!take_option(code, optarg, word.c_str(), result, error)) return false;
    }
    for (int i = optind; i < argc; ++i) result.stages.emplace_back(argv[i]);
    const bool runs = !result.help && !result.version;
    for (const auto& [given, name] : {std::pair{result.dialogue, "--dialogue"}, std::pair{result.progress, "--progress"},
                                      std::pair{result.jobs != 0, "--jobs"}})
        if (given && runs && result.stages.empty()) {
            error = std::string("option '") + name + "' is for a run with stages on the command line";
            return false;
        }
    return true;
}

}  // namespace launcher
