// What pipeline-host tells the user on descriptor 2.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Writes `text` on descriptor 2, after wiping a line drawn in place there.
// A failed write is ignored: there is nowhere else to say anything.
void say(const std::string& text);

// Draws `line` (no newline) on descriptor 2, a terminal, over the line drawn
// in place before: the progress line. The next message wipes it first, so
// that the message starts a line of its own.
void draw_in_place(const std::string& line);

// Wipes the line drawn in place, if there is one.
void wipe_in_place();

// Says "pipeline-host: <text>" and ends pipeline-host with the host-failure
// status. Programs already started end with it (they are told to when their
// parent ends).
[[noreturn]] void give_up(const std::string& text);

// give_up with "<what>: <the error's text>".
[[noreturn]] void fail(const std::string& what, int error);

// In a process of pipeline-host's own that helps it (feeder.h): from now on
// give_up writes GAVE_UP, its text and a newline on `fd`, for pipeline-host
// to say and give up with, and ends this process with the host-failure
// status.
void give_up_through(int fd);
constexpr std::string_view GAVE_UP = "f ";

}  // namespace launcher
