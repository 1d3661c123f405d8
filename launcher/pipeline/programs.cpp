#include "pipeline/programs.h"

#include "build_programs.h"

#include <algorithm>
#include <string_view>

namespace launcher {
namespace {

// The build makes, installs and packages the programs of its own list, and
// the completion offers that list's functions (build_programs.h); the help
// and the manager name those of the service table. One list for all.
constexpr bool takes_pattern_in_build(std::string_view name) {
    return std::find(build::PATTERN_FUNCTIONS.begin(), build::PATTERN_FUNCTIONS.end(), name) !=
           build::PATTERN_FUNCTIONS.end();
}

constexpr bool build_lists_the_table() {
    const auto& built = build::PROGRAMS;
    if (built.size() != tul::wire::SERVICES.size() + 1 || built[0] != tul::wire::MANAGER_PROGRAM) return false;
    std::size_t patterned = 0;
    for (const tul::wire::service_entry& s : tul::wire::SERVICES) {
        if (built[static_cast<std::size_t>(s.id) + 1] != s.name) return false;
        if (takes_pattern_in_build(s.name) != s.takes_config) return false;
        patterned += s.takes_config ? 1 : 0;
    }
    return patterned == build::PATTERN_FUNCTIONS.size();
}
static_assert(build_lists_the_table(),
              "TUL_PROGRAMS and TUL_PATTERN_FUNCTIONS in CMakeLists.txt follow the wire's service table");

}  // namespace

bool gets_control_fd(const program& p, int channel) {
    // A service is never wired to write into its own channel.
    return p.service != channel;
}

bool gets_channel_read_fd(const program& p, int channel) { return p.service == channel; }

}  // namespace launcher
