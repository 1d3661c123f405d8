// The pipeline named on the command line: one STAGE argument per stage, a
// function's name and, for a function that takes a configuration line, one
// space and the line itself, byte for byte. The manager still does the job:
// pipeline-host answers its dialogue for the user.
#pragma once

#include "pipeline/programs.h"

#include <cstddef>
#include <tul/wire.h>
#include <string>
#include <vector>

namespace launcher {

// The longest configuration line the manager's dialogue reads whole.
constexpr std::size_t CONFIG_LIMIT = tul::wire::CONFIG_LIMIT;

struct stage {
    int program = 0;     // index in PROGRAMS
    std::string config;  // its configuration line; empty for a function that takes none
};

using stage_list = std::vector<stage>;

// Parses the STAGE arguments into `result`, in pipeline order. Returns false,
// with a message for the user in `error`, for an unknown name (the message
// lists the five), a function named twice, a configuration given to a
// function that takes none, none given to one that needs it, or a
// configuration of CONFIG_LIMIT + 1 bytes or more or holding a newline.
bool parse_stages(const std::vector<std::string>& args, stage_list& result, std::string& error);

// The programs that a run of `stages` starts: the manager and the stages,
// or all six for a typed run (no stages).
program_set programs_to_start(const stage_list& stages);

// What a user would type at the manager's prompts for `stages`: each
// function's id and a newline, in pipeline order; the empty line that ends
// the choice when fewer than five are chosen; then the configuration lines,
// each with its newline, in pipeline order.
std::string dialogue_answers(const stage_list& stages);

}  // namespace launcher
