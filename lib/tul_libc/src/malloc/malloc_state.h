// The allocator's records and a read-only view of its state. Private to the
// allocator and its tests; programs use <tul/malloc.h> alone.
#pragma once

#include <tul/host.h>

#include <cstdint>

namespace tul {

constexpr size_t HEADER_SIZE = 28;                     // every chunk starts with its header
constexpr size_t USABLE_SIZE = PAGE_SIZE - HEADER_SIZE;  // 4068 bytes behind a bucket chunk's header
constexpr size_t MAX_BUCKETS = 10;
constexpr std::uint16_t FIRST_ELEMENT_SIZE = 128;
constexpr double GROWTH_DIVISOR = 0.75;

struct bucket_t;

// The record at the start of every chunk, a whole number of pages on a page
// boundary. Nothing sits between its fields; element n begins at the chunk's
// start + HEADER_SIZE + n * the bucket's element size, and a large chunk's
// block at the start + HEADER_SIZE, so every handed-out address lies in the
// chunk's first page and its header is found by clearing the low 12 bits.
//
// Invariants of a bucket chunk: one page; popcount(used_mask) ==
// elements_used; every 1 bit lies below elements_avail (at most 31, so a chunk
// with a free element always has a 0 bit there); elements_used >= 1 (an empty
// chunk goes back to the host at once); on its bucket's full_list exactly when
// elements_used == elements_avail, else on its avail_list.
// A large chunk has a null bucket, zero counts and mask, and is on no list.
struct chunk_header {
    size_t pages;                  // pages in the chunk; 1 for a bucket chunk
    size_t size;                   // element size, or the bytes asked of a large chunk; recorded only
    std::uint16_t elements_used;   // elements in use
    std::uint16_t elements_avail;  // elements the chunk holds
    std::uint32_t used_mask;       // bit n set while element n is in use
    bucket_t* bucket;              // null marks a large chunk
    chunk_header* next;            // neighbours in the bucket's list
    chunk_header* prev;
};
using chunk_header_t = chunk_header;
static_assert(sizeof(chunk_header) == HEADER_SIZE, "all address arithmetic rests on a 28-byte header");

// One size class. Both lists are doubly linked through next/prev and chunks
// enter them only at the head, so requests go to the chunk that entered
// avail_list last.
struct bucket_t {
    chunk_header* avail_list;         // chunks with at least one free element
    chunk_header* full_list;          // chunks with every element in use
    std::uint16_t alloc_limit;        // element size: the largest request served
    std::uint16_t elements_per_page;  // elements in each chunk, 2 to 32
};

// The allocator's whole bookkeeping besides the chunk headers; zero until the
// first malloc sets the buckets up.
struct alloc_state {
    size_t pages;                  // sum of `pages` over all live chunks
    std::uint16_t largest_bucket;  // element size of the last bucket; larger requests get a large chunk
    bucket_t buckets[MAX_BUCKETS];  // ascending element sizes
    std::uint8_t initialised;
};

// The allocator's state, read-only.
const alloc_state& malloc_state();

}  // namespace tul
