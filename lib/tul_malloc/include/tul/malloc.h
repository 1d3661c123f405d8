// The bucket allocator: every program's heap. Requests up to 1686 bytes come
// from one-page chunks cut into elements of ten size classes; larger ones get
// whole pages of their own. Pages come from and go back to the host at once.
// It never returns null: a failed check writes "fail: <condition> at
// lib/tul_malloc (<line>)" on descriptor 2 and ends the process with status 1.
// The line is one of lib/tul_libc/src/malloc/malloc.cpp, the allocator's
// source; "lib/tul_malloc" names the allocator, not a file.
#pragma once

#include <tul/host.h>

namespace tul {

// A block of at least `size` bytes (`size` at least 1). Blocks have no
// alignment beyond what the element arithmetic gives.
void* malloc(size_t size);

// A block of `nmemb` * `size` zero bytes; both at least 1 and `size` below
// 4294967295 / `nmemb`.
void* calloc(size_t nmemb, size_t size);

// Gives back a block from malloc or calloc. A null `ptr`, a second free while
// the chunk still holds another block, and an address behind a chunk's last
// element end the process; other foreign addresses are outside the contract.
void free(void* ptr);

// Index (0 to 31) of the lowest 0 bit of `i`; 32 when every bit is 1; 0 for 0.
std::uint32_t ffs_u(std::uint32_t i);

}  // namespace tul
