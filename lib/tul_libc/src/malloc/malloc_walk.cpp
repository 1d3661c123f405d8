#include "malloc_walk.h"

#include <bit>
#include <cstdint>

namespace tul {
namespace {

// No list can hold more chunks than the address space has pages.
constexpr size_t MOST_CHUNKS = SIZE_MAX / PAGE_SIZE + 1;

std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether `mask` marks only elements below `count`.
bool marks_only_below(std::uint32_t mask, std::uint32_t count) { return count >= 32 || (mask >> count) == 0; }

// The first invariant that chunk `c` of `bucket`'s avail_list (or full_list,
// when `on_full`) breaks, `head` being that list's head; null when it holds
// them all.
const char* chunk_fault(const bucket_t& bucket, const chunk_header* head, const chunk_header* c, bool on_full) {
    if (address_of(c) % PAGE_SIZE != 0) return "a listed chunk does not begin a page";
    if (c->bucket != &bucket || c->pages != 1) return "a listed chunk is not a page of this bucket";
    if (c->elements_avail != bucket.elements_per_page) return "a chunk's element count is wrong";
    if (std::popcount(c->used_mask) != c->elements_used) return "a chunk's mask and count disagree";
    if (!marks_only_below(c->used_mask, c->elements_avail)) return "a chunk marks an element it does not have";
    if (c->elements_used == 0) return "an empty chunk was kept";
    if ((c->elements_used == c->elements_avail) != on_full) return "a chunk is on the wrong list";
    // A head's prev may be stale: nothing reads it before the next
    // insertion sets it.
    if (c != head && (c->prev == nullptr || c->prev->next != c)) return "a bucket list's links disagree";
    return nullptr;
}

// Walks one list, adding its chunks and elements in use to `census`; the
// first fault or null.
const char* walk_list(const bucket_t& bucket, const chunk_header* head, bool on_full, bucket_census& census) {
    size_t steps = 0;
    for (const chunk_header* c = head; c != nullptr; c = c->next) {
        if (++steps > MOST_CHUNKS) return "a bucket list does not end";
        if (const char* fault = chunk_fault(bucket, head, c, on_full)) return fault;
        ++census.chunks;
        census.elements_used += c->elements_used;
    }
    return nullptr;
}

// Walks both lists of `bucket` into `census`; the first fault or null.
const char* walk_bucket(const bucket_t& bucket, bucket_census& census) {
    if (const char* fault = walk_list(bucket, bucket.avail_list, false, census)) return fault;
    return walk_list(bucket, bucket.full_list, true, census);
}

// Before the first malloc the whole record is zero.
const char* unset_fault(const alloc_state& state) {
    if (state.pages != 0) return "the allocator counts pages before it was set up";
    for (const bucket_t& bucket : state.buckets)
        if (bucket.avail_list != nullptr || bucket.full_list != nullptr) return "a bucket lists chunks before it was set up";
    return nullptr;
}

}  // namespace

heap_census walk_heap(const alloc_state& state) {
    heap_census census{};
    if (state.initialised == 0) {
        census.fault = unset_fault(state);
        return census;
    }
    for (size_t k = 0; k < MAX_BUCKETS && census.fault == nullptr; ++k) {
        census.fault = walk_bucket(state.buckets[k], census.buckets[k]);
        census.bucket_pages += census.buckets[k].chunks;
    }
    if (census.fault == nullptr && state.pages < census.bucket_pages)
        census.fault = "the allocator counts fewer pages than its lists hold";
    return census;
}

}  // namespace tul
