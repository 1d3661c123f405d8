// The benchmark's reference for decompress: a gzip file on descriptor 0
// (gzip -6 of the same text) inflated into descriptor 1, with the same 32-bit
// zlib that decompress reads the older streams with, read and written in
// 64 KiB blocks. What inflate alone costs on the text.
#include <zlib.h>

#include <cstddef>
#include <unistd.h>

#include "block_io.h"

namespace inflate_reference {

using block_io::BLOCK_SIZE;
using block_io::write_all;
constexpr int GZIP_WINDOW_BITS = 15 + 16;  // a 32 KiB window, gzip's header and trailer

unsigned char in_block[BLOCK_SIZE];
unsigned char out_block[BLOCK_SIZE];

// Inflates what z holds, writing all it makes, until it wants more input.
// Returns Z_OK, Z_STREAM_END at the end of the gzip member, or an error.
int drain(z_stream& z) {
    for (;;) {
        z.next_out = out_block;
        z.avail_out = BLOCK_SIZE;
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return ret;
        if (!write_all(out_block, BLOCK_SIZE - z.avail_out)) return Z_ERRNO;
        if (ret == Z_STREAM_END) return ret;
        if (z.avail_out != 0) return Z_OK;
    }
}

int main() {
    z_stream z{};
    if (inflateInit2(&z, GZIP_WINDOW_BITS) != Z_OK) return 6;
    for (;;) {
        const ssize_t got = ::read(0, in_block, sizeof in_block);
        if (got < 0) return 4;
        if (got == 0) return 5;  // the gzip member did not end
        z.next_in = in_block;
        z.avail_in = static_cast<unsigned int>(got);
        const int ret = drain(z);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) return 6;
    }
    inflateEnd(&z);
    return 0;
}

}  // namespace inflate_reference

int main() { return inflate_reference::main(); }
