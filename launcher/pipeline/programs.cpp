#include "pipeline/programs.h"

namespace launcher {

bool gets_control_fd(const program& p, int channel) {
    // A service is never wired to write into its own channel.
    return p.service != channel;
}

bool gets_channel_read_fd(const program& p, int channel) { return p.service == channel; }

}  // namespace launcher
