// zlib's and zstd's memory comes from the system's allocator like all other
// memory. tul::malloc promises no alignment beyond its element arithmetic,
// while the libraries' records expect what the platform's malloc gives, so
// each block is moved up to the next ALIGNMENT boundary and the distance
// moved is kept in the byte just before it, for the free hooks to find the
// block again.
#include "format.h"

#include <cstdint>
#include <tul/malloc.h>

namespace compressed_stream::format {
namespace {

constexpr tul::size_t ALIGNMENT = 16;
constexpr tul::size_t SIZE_LIMIT = 0xFFFFFFFFu;

// A block of `size` bytes on an ALIGNMENT boundary; null when `size` plus the
// alignment would not fit in 32 bits, which the libraries take as a memory
// error. Past that check tul::malloc either delivers or ends the process with
// its own message.
void* aligned_block(tul::size_t size) {
    if (size > SIZE_LIMIT - ALIGNMENT) return nullptr;
    auto* block = static_cast<unsigned char*>(tul::malloc(size + ALIGNMENT));
    const tul::size_t shift = ALIGNMENT - reinterpret_cast<std::uintptr_t>(block) % ALIGNMENT;
    block[shift - 1] = static_cast<unsigned char>(shift);
    return block + shift;
}

void release_block(void* address) {
    if (address == nullptr) return;
    auto* block = static_cast<unsigned char*>(address);
    tul::free(block - block[-1]);
}

}  // namespace

void* zlib_alloc(void*, unsigned int items, unsigned int size) {
    if (size != 0 && items > SIZE_LIMIT / size) return nullptr;
    return aligned_block(items * size);
}

void zlib_free(void*, void* address) { release_block(address); }

void* zstd_alloc(void*, tul::size_t size) { return aligned_block(size); }

void zstd_free(void*, void* address) { release_block(address); }

}  // namespace compressed_stream::format
