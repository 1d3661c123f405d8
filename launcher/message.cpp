/*
 * Builds a fatal message in layers: fail adds the error's text, give_up the program's prefix, and
 * say writes it before the exit.
 */
#include "message.h"

#include "system.h"
#include "verdict.h"

#include <cstring>

namespace launcher {

void say(const std::string& text) { sys::write_all(2, text.data(), text.size()); }

void give_up(const std::string& text) {
    say("pipeline-host: " + text + "\n");
    sys::quit(static_cast<int>(host_status::host_failure));
}

void fail(const std::string& what, int error) { give_up(what + ": " + std::strerror(error)); }

}  // namespace launcher
