// What pipeline-host makes of the files that its descriptors and paths name,
// from the platform's plain answers (system.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace launcher {

// Where `fd` is a regular file: `left` receives the bytes from its offset
// to its end, and `regular` is true; otherwise `regular` is false.
int bytes_left_in_file(int fd, bool& regular, std::uint64_t& left);

// The bytes that a read of `fd` could take now without waiting: from its
// offset to its end for a regular file, the whole lines typed for a
// terminal, what a pipe or socket holds. `known` is false for anything else.
int bytes_waiting(int fd, bool& known, std::uint64_t& count);

// Whether descriptors `a` and `b` name the same file (the same terminal, say).
bool same_file(int a, int b);

// How many bytes one write of `fd` takes without waiting, once poll has
// called it writable: any number for a regular file or a device that is not
// a terminal; a whole pipe's worth for a pipe its reader has emptied; else
// PIPE_BUF, all that poll promises.
std::size_t write_room(int fd);

// Checks that `path` names a regular file that this process may execute:
// ENOENT when nothing is there, EACCES for anything else that exec would
// refuse for the same reason (not a regular file, not executable).
int check_executable(const std::string& path);

// Closes `fd` unless it is closed already (below 0), and marks it closed,
// so that an owner may close an end early and again at its end.
void close_once(int& fd);

// Whether something is at `path` (following symbolic links).
bool exists(const std::string& path);

// Whether `path` names a directory (following symbolic links).
bool is_directory(const std::string& path);

}  // namespace launcher
