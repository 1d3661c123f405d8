// The copy limit for bulk text: what two programs that only move bytes
// through a pipe cost.
//
//   copy          read(2) 64 KiB at a time from descriptor 0, write(2) each
//                 piece whole to descriptor 1
//   copy lines    the same, and find every newline of each piece with memchr
//                 (counted, so that the search is not optimised away)
#include "block_io.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

using block_io::BLOCK_SIZE;
using block_io::write_all;

unsigned char block[BLOCK_SIZE];

std::size_t newlines_in(const unsigned char* p, std::size_t n) {
    std::size_t count = 0;
    const unsigned char* end = p + n;
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++count;
        p = static_cast<const unsigned char*>(nl) + 1;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const bool lines = argc > 1 && std::string_view(argv[1]) == "lines";
    std::size_t newlines = 0;
    for (;;) {
        const ssize_t n = ::read(0, block, sizeof block);
        if (n < 0) return 1;
        if (n == 0) break;
        if (lines) newlines += newlines_in(block, static_cast<std::size_t>(n));
        if (!write_all(block, static_cast<std::size_t>(n))) return 1;
    }
    // The count decides nothing; it only keeps the search.
    return newlines == static_cast<std::size_t>(-1) ? 2 : 0;
}
