/*
 * Gathers matching paths under a root first, then reads them line by line until enough text is
 * taken.
 */
#include "machine_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace support {

std::vector<std::string> machine_text(const char* root, const char* suffix, std::size_t size) {
    std::vector<std::filesystem::path> paths;
    // Errors end the walk instead of throwing, so a missing root yields no text.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_regular_file(ignored) && it->path().string().ends_with(suffix)) paths.push_back(it->path());
    // Directory order is unspecified; sorting keeps the chosen text repeatable.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> text;
    std::size_t taken = 0;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        // The size is checked before each read, so the last line may overshoot: size 10 takes two
        // 7-byte lines, 16 with newlines.
        for (std::string line; taken < size && std::getline(in, line);) {
            if (line.empty() || line.size() > 1023 || line.find('\0') != std::string::npos) continue;
            text.push_back(line);
            taken += line.size() + 1;
        }
    }
    return text;
}

}  // namespace support
