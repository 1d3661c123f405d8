// Why a program of the system could not start, in words that say what to
// install.
//
// The programs are 32-bit and dynamically linked. Three things can keep one
// from starting although its file is in place, and each fails in a way that
// names nothing useful by itself:
//   - a kernel without 32-bit support refuses the exec: "Exec format error";
//   - without the 32-bit runtime loader (the program's interpreter) the exec
//     fails with "No such file or directory", though the file is there;
//   - without a library the program needs, the exec succeeds and the loader
//     ends the program at once with LOADER_FAILED.
// The words come from the program's own ELF headers (its interpreter and its
// NEEDED libraries) and the packages that hold those files.
#pragma once

#include <string>

namespace launcher {

// Exit status of a program that the runtime loader could not load.
constexpr int LOADER_FAILED = 127;

// The user-mode emulation that runs 32-bit programs on a kernel without
// 32-bit support.
constexpr const char* EMULATION_PACKAGE = "qemu-user-static";

// What to say, after the error itself, when the exec of the program at
// `path` failed with `error`: the cause and what to install, for the
// failures above; "" for any other.
std::string exec_failure_cause(const std::string& path, int error);

// What to say about the program at `path` that ended with LOADER_FAILED:
// which library it needs is missing here and what to install.
std::string loader_failure_cause(const std::string& path);

}  // namespace launcher
