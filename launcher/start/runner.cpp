#include "start/runner.h"

#include "tell/message.h"
#include "platform/files.h"
#include "platform/system.h"

#include <string_view>

namespace launcher {
namespace {

// Where a shell looks when PATH is not set.
constexpr const char* DEFAULT_SEARCH_PATH = "/usr/local/bin:/usr/bin:/bin";

std::string search_path() {
    const char* value = sys::environment_value("PATH");
    return value != nullptr ? value : DEFAULT_SEARCH_PATH;
}

bool emulation_asked_for() {
    const char* value = sys::environment_value(EMULATE_SETTING);
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

runner runner::for_this_run() {
    runner r;
    if (emulation_asked_for()) r.kernel_refused();
    return r;
}

std::vector<std::string> runner::arguments(const std::string& path, const std::string& name) const {
    if (!emulated()) return {name};
    return {emulator_, "-0", name, path};
}

void runner::kernel_refused() {
    emulator_ = find_emulator(search_path());
    if (emulator_.empty())
        give_up(std::string("this kernel runs no 32-bit programs; install ") + EMULATION_PACKAGE);
}

std::string find_emulator(const std::string& search_path) {
    for (const char* name : EMULATORS) {
        std::string_view rest = search_path;
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // An empty entry is the current folder, as for a shell.
            std::string path = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
            if (check_executable(path) == 0) return path;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "";
}

}  // namespace launcher
