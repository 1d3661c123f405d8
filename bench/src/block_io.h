// What the benchmark's reference coders share: blocks of 64 KiB, written to
// descriptor 1 whole.
#pragma once

#include <cstddef>
#include <unistd.h>

namespace block_io {

constexpr std::size_t BLOCK_SIZE = 65536;

// Writes the `n` bytes at `s` to descriptor 1; false when a write fails.
inline bool write_all(const unsigned char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(1, s, n);
        if (w <= 0) return false;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace block_io
