// Inside the host layer: the settings the launcher hands a program in its
// environment (settings.cpp). Read before main; a typed run has only the
// one that tells the launcher what the reads of descriptor 0 find.
#pragma once

namespace tul::settings {

// Whether the setting `name` is there with the value "1".
bool is_one(const char* name);

// The descriptor that the setting `name` names: a decimal number from
// `lowest` to fdset::MAX_FDS - 1 and nothing else; -1 for any other value or
// none.
int descriptor(const char* name, int lowest);

}  // namespace tul::settings
