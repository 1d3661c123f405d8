// How this machine runs the system's 32-bit programs.
//
// Where the kernel runs 32-bit x86 programs, itself or through a
// binfmt_misc handler, pipeline-host execs each program. A kernel built
// without 32-bit support refuses that exec with "Exec format error" before
// anything has run; pipeline-host then starts each program through the
// user-mode emulator that it finds on its PATH, the program's name kept as
// its argv[0]: no registration, no root. Where there is none, it says what
// to install, before anything has started.
//
// For testing, the setting EMULATE_SETTING=1 in pipeline-host's environment
// makes it act as on a kernel that runs no 32-bit program: it starts every
// program through the emulator (or says that none is there), so that both
// ways can be tried and measured on every machine.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace launcher {

constexpr const char* EMULATE_SETTING = "PIPELINE_HOST_EMULATE";

// The user-mode emulators for 32-bit x86 programs, in the order they are
// looked for, and the package that holds the first.
constexpr std::array<const char*, 2> EMULATORS{"qemu-i386-static", "qemu-i386"};
constexpr const char* EMULATION_PACKAGE = "qemu-user-static";

class runner {
public:
    // The kernel, unless EMULATE_SETTING asks for the emulator; then as
    // after kernel_refused().
    static runner for_this_run();

    bool emulated() const { return !emulator_.empty(); }

    // The file to exec to start the program at `path` called `name`, and its
    // argument vector.
    const std::string& file(const std::string& path) const { return emulated() ? emulator_ : path; }
    std::vector<std::string> arguments(const std::string& path, const std::string& name) const;

    // The kernel refused a 32-bit program that the checks found whole:
    // from now on the emulator runs them. Ends pipeline-host, saying what to
    // install, when no emulator is found.
    void kernel_refused();

private:
    std::string emulator_;  // its path; empty: the kernel runs the programs
};

// The first of EMULATORS found as an executable file in a folder of
// `search_path` (as PATH lists them), or "".
std::string find_emulator(const std::string& search_path);

}  // namespace launcher
