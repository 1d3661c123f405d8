// zlib's memory comes from the system's allocator like all other memory.
// tul::malloc promises no alignment beyond its element arithmetic, while
// zlib's records expect what the platform's malloc gives, so each block is
// moved up to the next ALIGNMENT boundary and the distance moved is kept in
// the byte just before it, for zlib_free to find the block again.
#include "format.h"

#include <cstdint>
#include <tul/malloc.h>

namespace compressed_stream::format {
namespace {

constexpr tul::size_t ALIGNMENT = 16;
constexpr tul::size_t SIZE_LIMIT = 0xFFFFFFFFu;

}  // namespace

void* zlib_alloc(void*, unsigned int items, unsigned int size) {
    // items * size + ALIGNMENT must not wrap in 32 bits; zlib takes null as
    // a memory error. Past this check tul::malloc either delivers or ends
    // the process with its own message.
    if (size != 0 && items > (SIZE_LIMIT - ALIGNMENT) / size) return nullptr;
    auto* block = static_cast<unsigned char*>(tul::malloc(items * size + ALIGNMENT));
    const tul::size_t shift = ALIGNMENT - reinterpret_cast<std::uintptr_t>(block) % ALIGNMENT;
    block[shift - 1] = static_cast<unsigned char>(shift);
    return block + shift;
}

void zlib_free(void*, void* address) {
    if (address == nullptr) return;
    auto* block = static_cast<unsigned char*>(address);
    tul::free(block - block[-1]);
}

}  // namespace compressed_stream::format
