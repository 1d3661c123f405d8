// The benchmark's reference for compress on whole files: descriptor 0 into
// one zstd frame on descriptor 1, with the 32-bit zstd that compress links,
// at level 9 and zstd's default parameters for it (as `zstd -9` chooses them
// for a file of more than 256 KiB), single-threaded, read in 64 KiB blocks
// and flushed only at the end. What the codec alone costs on the text, and
// the size a user would get from zstd at that level.
#include <zstd.h>

#include <cstddef>
#include <unistd.h>

#include "block_io.h"

namespace zstd_reference {

using block_io::BLOCK_SIZE;
using block_io::write_all;
constexpr int LEVEL = 9;

unsigned char in_block[BLOCK_SIZE];
unsigned char out_block[BLOCK_SIZE];

// Runs zstd over `in` with `directive` until it has taken all of it (and,
// at the end, written all), writing what it makes.
bool drain(ZSTD_CCtx* c, ZSTD_inBuffer& in, ZSTD_EndDirective directive) {
    for (;;) {
        ZSTD_outBuffer out = {out_block, sizeof out_block, 0};
        const std::size_t left = ZSTD_compressStream2(c, &out, &in, directive);
        if (ZSTD_isError(left) || !write_all(out_block, out.pos)) return false;
        if (directive == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
    }
}

int main() {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    if (c == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, LEVEL))) return 6;
    for (;;) {
        const ssize_t got = ::read(0, in_block, sizeof in_block);
        if (got < 0) return 4;
        if (got == 0) break;
        ZSTD_inBuffer in = {in_block, static_cast<std::size_t>(got), 0};
        if (!drain(c, in, ZSTD_e_continue)) return 3;
    }
    ZSTD_inBuffer none = {in_block, 0, 0};
    if (!drain(c, none, ZSTD_e_end)) return 3;
    ZSTD_freeCCtx(c);
    return 0;
}

}  // namespace zstd_reference

int main() { return zstd_reference::main(); }
