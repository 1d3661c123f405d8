// Text nobody here wrote, for tests that want real text: the machine's own
// files, cut to the lines a stage carries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace support {

// The lines of the machine's files under `root` whose names end in
// `suffix`, in the order of their paths, about `size` bytes of them; lines
// that a stage cannot carry whole, and empty ones, left out. None where the
// machine has no such files.
std::vector<std::string> machine_text(const char* root, const char* suffix, std::size_t size);

}  // namespace support
