// What pipeline-host tells the user on descriptor 2.
#pragma once

#include <string>

namespace launcher {

// Writes `text` on descriptor 2. A failed write is ignored: there is nowhere
// else to say anything.
void say(const std::string& text);

// Says "pipeline-host: <text>" and ends pipeline-host with the host-failure
// status. Programs already started end with it (they are told to when their
// parent ends).
[[noreturn]] void give_up(const std::string& text);

// give_up with "<what>: <the error's text>".
[[noreturn]] void fail(const std::string& what, int error);

}  // namespace launcher
