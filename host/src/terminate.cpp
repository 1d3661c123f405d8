// _terminate over Linux: the held output leaves, the seam has its word, the
// process ends. It reports a failed write of held output through printf, so
// it stands above printf, in a file of its own.
#include <tul/host.h>

#include "platform.h"
#include "seam.h"
#include "write_behind.h"

#include <tul/wire.h>

#include <cstring>

namespace tul {

void _terminate(unsigned int status) {
    if (const int e = write_behind::settle(); e != 0) {
        printf(2, "cannot write the output held for descriptor %d: %s\n", write_behind::held_fd(), ::strerror(e));
        status = tul::wire::runtime_status::TRANSMIT_FAILED;
    }
    seam::at_end();
    platform::exit_process(static_cast<int>(status));
}

}  // namespace tul
