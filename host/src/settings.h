// Inside the host layer: the record of what the launcher told this program
// (tul::wire::host_settings), read from the environment once, before main,
// by settings.cpp. The host's parts ask it; none reads the environment.
#pragma once

#include <tul/wire.h>

namespace tul::settings {

// Constructors run by priority, the lowest first, and before those of no
// priority. The record is read at READ_PRIORITY; a part that works out
// state of its own from it before main does so at AFTER_READ_PRIORITY. A
// test that sets a variable in its own process first does so below both.
constexpr int READ_PRIORITY = 110;
constexpr int AFTER_READ_PRIORITY = 120;

// The record; its defaults until it has been read, or where nothing was told.
const wire::host_settings& given();

}  // namespace tul::settings
