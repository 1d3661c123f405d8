// The benchmark's reference for compress: descriptor 0 deflated into
// descriptor 1 as one raw deflate stream, with the 32-bit zlib at the
// settings compress used before its zstd groups (level 9, 32 KiB window,
// memory level 8, default strategy), read and written in 64 KiB blocks,
// flushed only at the end. What deflate alone costs on the text.
#include <zlib.h>

#include <cstddef>
#include <unistd.h>

#include "block_io.h"

namespace deflate_reference {

using block_io::BLOCK_SIZE;
using block_io::write_all;
constexpr int LEVEL = 9;
constexpr int WINDOW_BITS = 15;
constexpr int MEM_LEVEL = 8;

unsigned char in_block[BLOCK_SIZE];
unsigned char out_block[BLOCK_SIZE];

// Runs deflate over what z holds with `flush` until it wants more input (or
// has finished), writing all it makes.
bool drain(z_stream& z, int flush) {
    for (;;) {
        z.next_out = out_block;
        z.avail_out = BLOCK_SIZE;
        const int ret = deflate(&z, flush);
        if (ret == Z_STREAM_ERROR) return false;
        if (!write_all(out_block, BLOCK_SIZE - z.avail_out)) return false;
        if (z.avail_out != 0 || ret == Z_STREAM_END) return true;
    }
}

int main() {
    z_stream z{};
    if (deflateInit2(&z, LEVEL, Z_DEFLATED, -WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) return 6;
    for (;;) {
        const ssize_t got = ::read(0, in_block, sizeof in_block);
        if (got < 0) return 4;
        if (got == 0) break;
        z.next_in = in_block;
        z.avail_in = static_cast<unsigned int>(got);
        if (!drain(z, Z_NO_FLUSH)) return 3;
    }
    if (!drain(z, Z_FINISH)) return 3;
    deflateEnd(&z);
    return 0;
}

}  // namespace deflate_reference

int main() { return deflate_reference::main(); }
