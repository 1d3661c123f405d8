// Whether a program of the system can start here, checked before anything
// starts, in words that say what to install.
//
// The programs are 32-bit x86 programs, linked against the 32-bit C library
// (and zlib). Three things can keep one from starting although its file is
// in place, and each fails late, naming nothing useful by itself:
//   - without the runtime loader it names (its interpreter) the kernel's
//     exec fails with "No such file or directory", and the emulator starts
//     and then cannot open the loader;
//   - without a library it names, the loader ends it at once with
//     LOADER_FAILED;
//   - headers that the loader refuses give "Exec format error", the same
//     words as a kernel that runs no 32-bit program.
// So pipeline-host reads the headers of every program that a run will start
// (a few reads each) and looks for the files they name, the same way
// whether the kernel or the emulator will run the programs.
#pragma once

#include <string>

namespace launcher {

// 127, the status of a program that never ran. Two parties end one with it,
// and which of them did is told by when the end comes:
//   - pipeline-host's own child whose exec failed, or the setup before it
//     (START_FAILED, start.h): it reports the error on its start report
//     pipe too, and every start is confirmed before the run is watched;
//   - the platform's runtime loader, which ends a program with it when a
//     library the program names cannot be loaded (LOADER_FAILED): the exec
//     has succeeded by then, so it is the one met while the run is watched.
// Shells give the same number to a command they could not run.
constexpr int NEVER_RAN = 127;

// Exit status of a program that the runtime loader could not load:
// NEVER_RAN as the loader means it.
constexpr int LOADER_FAILED = NEVER_RAN;

struct start_problem {
    std::string words;     // "" when nothing keeps the program from starting
    bool missing = false;  // nothing is there at all
    bool runtime = false;  // a runtime file is missing, one that other programs may need too
};

// What keeps the program at `path` from starting: it is missing or no
// executable file ("No such file or directory", "Permission denied"), it is
// no 32-bit x86 program, its headers are damaged, or its runtime loader or a
// library it names is missing here (which one, and the package that holds
// it).
start_problem check_program(const std::string& path);

// What to say about the program at `path` that ended with LOADER_FAILED
// though check_program found nothing: which library it needs is missing
// here and what to install, where that can be told.
std::string loader_failure_cause(const std::string& path);

}  // namespace launcher
