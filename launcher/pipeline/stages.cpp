/*
 * Checks the STAGE arguments, turns them into a list of program indexes with their configurations,
 * and derives from that list which programs start and what the manager is answered. parse_stages
 * comes first and stops at the first bad argument. The other two functions rely on its checks: no
 * function appears twice, and each configuration is a single line.
 */
#include "pipeline/stages.h"

#include "pipeline/programs.h"

#include <array>
#include <string_view>

namespace launcher {
namespace {

bool takes_config(int program) { return tul::wire::takes_config(PROGRAMS[program].service); }

// Index in PROGRAMS of the service called `name`, or -1.
int service_named(std::string_view name) {
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (i != MANAGER && name == PROGRAMS[i].name) return i;
    return -1;
}

std::string function_list() {
    std::string list;
    for (int i = 0; i < PROGRAM_COUNT; ++i) {
        if (i == MANAGER) continue;
        // The separator goes in before each name but the first, and the last name gets the " and
        // ": "a, b, c, d and e".
        if (!list.empty()) list += i + 1 == PROGRAM_COUNT ? " and " : ", ";
        list += PROGRAMS[i].name;
    }
    return list;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Checks one argument against the functions' needs; "" when it is good.
std::string problem_of(int program, bool has_config, std::string_view config) {
    const std::string name = quoted(PROGRAMS[program].name);
    if (!takes_config(program) && has_config)
        return "function " + name + " takes no configuration; give its name alone";
    if (takes_config(program) && !has_config)
        return "function " + name + " needs a configuration: give it after one space, as in '" +
               PROGRAMS[program].name + " PATTERN' (an empty one: '" + PROGRAMS[program].name +
               " ' with a trailing space)";
    if (config.size() > CONFIG_LIMIT)
        return "the configuration of " + name + " is " + std::to_string(config.size()) +
               " bytes long; at most " + std::to_string(CONFIG_LIMIT) + " fit";
    // dialogue_answers ends each configuration with a newline, so one inside would make two
    // answers of it and shift those that follow.
    if (config.find('\n') != std::string_view::npos)
        return "the configuration of " + name + " holds a newline; it must be one line";
    return "";
}

// For a STAGE whose name is not a function's: what it looks like instead.
std::string unknown_function(std::string_view whole, std::string_view name) {
    // An empty name in an argument that is not empty means the first space is at position 0. An
    // empty argument is reported below as unknown function ''.
    if (name.empty() && !whole.empty())
        return "the STAGE " + quoted(whole) + " begins with a space; a STAGE begins with the function's name";
    return "unknown function " + quoted(name) + "; the functions are " + function_list();
}

// `contains foo` as two arguments: the shell split the stage.
std::string split_stage_hint(int program, const std::vector<std::string>& args, std::size_t next) {
    if (!takes_config(program) || next >= args.size()) return "";
    const std::string& word = args[next];
    // A next word that itself begins with a function's name is taken for a stage of its own, not
    // for the lost configuration.
    if (service_named(std::string_view(word).substr(0, word.find(' '))) >= 0) return "";
    return "; to give it " + quoted(word) + ", quote the stage as one argument: " +
           quoted(std::string(PROGRAMS[program].name) + " " + word);
}

}  // namespace

bool parse_stages(const std::vector<std::string>& args, stage_list& result, std::string& error) {
    std::array<bool, PROGRAM_COUNT> named{};
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string_view whole = args[k];
        // Only the first space splits, so further spaces belong to the configuration. "contains "
        // has an empty configuration, which is not the same as having none.
        const std::size_t space = whole.find(' ');
        const std::string_view name = whole.substr(0, space);
        const int program = service_named(name);
        if (program < 0) {
            error = unknown_function(whole, name);
            return false;
        }
        if (named[program]) {
            error = "function " + quoted(name) + " named twice; a function can be in the pipeline once";
            return false;
        }
        named[program] = true;
        const bool has_config = space != std::string_view::npos;
        const std::string_view config = has_config ? whole.substr(space + 1) : std::string_view{};
        error = problem_of(program, has_config, config);
        // Without a space, a missing configuration is the only problem problem_of can find, so the
        // hint always fits the message.
        if (!error.empty() && !has_config) error += split_stage_hint(program, args, k + 1);
        if (!error.empty()) return false;
        // Stages are added as they pass, so after a false return `result` may hold those before
        // the bad one.
        result.push_back({program, std::string(config)});
    }
    return true;
}

program_set programs_to_start(const stage_list& stages) {
    if (stages.empty()) return EVERY_PROGRAM;
    program_set to_start{};
    to_start[MANAGER] = true;
    for (const stage& s : stages) to_start[s.program] = true;
    return to_start;
}

std::string dialogue_answers(const stage_list& stages) {
    std::string answers;
    for (const stage& s : stages) answers += std::to_string(PROGRAMS[s.program].service) + "\n";
    // The empty line ends the choosing early; with all five functions chosen it is left out. For
    // 'contains foo' and 'lacks bar' the answers are "0\n2\n\nfoo\nbar\n": first the ids, then the
    // configurations in the same order.
    if (stages.size() < static_cast<std::size_t>(CHANNEL_COUNT)) answers += "\n";
    for (const stage& s : stages)
        if (takes_config(s.program)) answers += s.config + "\n";
    return answers;
}

}  // namespace launcher
