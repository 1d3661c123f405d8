/*
 * Parses the environment into one static record before main, which given() lends out by const
 * reference.
 */
#include "settings.h"

#include <tul/host.h>

#include <cstdlib>

namespace tul::settings {
namespace {

static_assert(wire::LAST_SETTING_FD + 1 == fdset::MAX_FDS, "a named descriptor fits the host's sets");

// Initialized at compile time, so no later initializer can overwrite what read_settings stored.
constinit wire::host_settings told{};

[[gnu::constructor(READ_PRIORITY)]] void read_settings() {
    told = wire::settings_from([](const char* name) { return std::getenv(name); });
}

}  // namespace

const wire::host_settings& given() { return told; }

}  // namespace tul::settings
