// The allocator's validity walker: reads a state record and the chunks that
// its bucket lists hold, and finds the first broken invariant of
// malloc_state.h. For the allocator's tests and fuzz target; no program links
// it.
#pragma once

#include "malloc_state.h"

#include <array>

namespace tul {

// What one bucket's two lists hold.
struct bucket_census {
    size_t chunks;         // chunks on avail_list and full_list together
    size_t elements_used;  // elements in use over those chunks
};

// The outcome of a walk.
struct heap_census {
    const char* fault;                               // first broken invariant; null when all hold
    std::array<bucket_census, MAX_BUCKETS> buckets;  // complete only when fault is null
    size_t bucket_pages;                             // pages of all listed chunks (one each)
};

// Walks every bucket's avail_list and full_list of `state` from their heads,
// reading only, and stops at the first broken invariant. A list with more
// chunks than the 32-bit address space has pages counts as one that does not
// end. Large chunks are on no list: the pages they hold are state.pages less
// bucket_pages.
heap_census walk_heap(const alloc_state& state);

}  // namespace tul
