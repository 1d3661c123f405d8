// Where pipeline-host finds the six programs.
//
// Installed, pipeline-host is the only program on the PATH, and the six live
// in a folder of their own (PRIVATE_PROGRAM_DIR, relative to the folder that
// holds pipeline-host), so that names such as `service` or `compress` clash
// with nothing there. In the build tree all seven lie side by side. Either
// way the place follows from pipeline-host's own location alone.
#pragma once

#include "install_layout.h"

#include <string>

namespace launcher {

// The private folder's path, with its ".." resolved, if it is a directory;
// else `own_dir` itself. `own_dir`: the directory that holds pipeline-host's
// executable.
std::string program_directory(const std::string& own_dir);

// The directory that holds pipeline-host's own executable. Ends
// pipeline-host with the host-failure status if it cannot be found.
std::string own_directory();

}  // namespace launcher
