// The benchmark's reference for decompress on whole files: the zstd frames
// on descriptor 0 (zstd_reference's output) decoded into descriptor 1 with
// the 32-bit zstd that decompress links, read and written in 64 KiB blocks.
// What zstd's decoding alone costs on the text.
#include <zstd.h>

#include <cstddef>
#include <unistd.h>

#include "block_io.h"

namespace unzstd_reference {

using block_io::BLOCK_SIZE;
using block_io::write_all;

unsigned char in_block[BLOCK_SIZE];
unsigned char out_block[BLOCK_SIZE];

int main() {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (d == nullptr) return 6;
    std::size_t hint = 1;  // zstd's last word: 0 at a frame's end
    for (;;) {
        const ssize_t got = ::read(0, in_block, sizeof in_block);
        if (got < 0) return 4;
        if (got == 0) return hint == 0 ? 0 : 5;  // a frame left unfinished
        ZSTD_inBuffer in = {in_block, static_cast<std::size_t>(got), 0};
        // Until zstd has taken the block and has nothing left to give.
        for (bool full = true; in.pos < in.size || full;) {
            ZSTD_outBuffer out = {out_block, sizeof out_block, 0};
            hint = ZSTD_decompressStream(d, &out, &in);
            if (ZSTD_isError(hint)) return 6;
            if (!write_all(out_block, out.pos)) return 3;
            full = out.pos == out.size;
        }
    }
}

}  // namespace unzstd_reference

int main() { return unzstd_reference::main(); }
