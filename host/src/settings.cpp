/*
 * Looks each setting up in the environment at every call, keeping no copy, and answers false or -1
 * for a missing or malformed one.
 */
#include "settings.h"

#include <tul/host.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tul::settings {

bool is_one(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

int descriptor(const char* name, int lowest) {
    const char* value = std::getenv(name);
    if (value == nullptr) return -1;
    const std::string_view text(value);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // Parsing must use up the whole text: "7x" stops at the x and gives -1, as do "+7" and an
    // empty value.
    if (error != std::errc{} || end != text.data() + text.size()) return -1;
    return fd >= lowest && fd < fdset::MAX_FDS ? fd : -1;
}

}  // namespace tul::settings
