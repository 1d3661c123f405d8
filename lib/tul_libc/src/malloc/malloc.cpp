// The bucket allocator. Requests up to the largest bucket's element size come
// from one-page chunks cut into equal elements; larger ones get a chunk of
// whole pages of their own. Every chunk begins with a chunk_header, so free
// finds it by clearing the low 12 bits of an address. All bookkeeping is the
// static `state` and those headers; the allocator takes no memory for itself.
//
// The pages come straight from the host, not from the platform's heap, so
// AddressSanitizer knows nothing of the blocks inside them: an overrun from
// one element into the next, or a use after free within a live chunk, goes
// unreported by it. The allocator's fuzz target (fuzz/malloc_target.cpp)
// checks that code itself: after every step no two live blocks overlap,
// every block keeps its contents and lies in its chunk's first page, and the
// validity walker (malloc_walk.h) finds the lists and counts sound; and there
// the pages come from the sanitizer's heap, so that it watches every chunk's
// bounds.

#include <tul/host.h>
#include <tul/libc.h>
#include <tul/malloc.h>
#include <tul/wire.h>

#include "malloc_state.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// The allocator's failure check: when `condition` does not hold, one line
// "fail: <condition> at lib/tul_malloc (<line>)" goes to descriptor 2 and the
// process ends with status 1. It is a macro so that the message quotes the
// condition exactly as written here. The line is one of this file (the
// message names the allocator, lib/tul_malloc, not a file): that of the
// check, or, when a list operation passes its caller's line as the second
// argument, that of the call, so that each use of an operation reports a
// line of its own.
// Conditions are written as the messages must read (NULL, casts, spacing).
#define TUL_CHECK(condition, ...)                                                                      \
    do {                                                                                               \
        if (!(condition)) fail_check("fail: " #condition " at %s (%u)\n", reported_line(__VA_ARGS__)); \
    } while (false)

namespace tul {
namespace {

constexpr const char* SOURCE_PATH = "lib/tul_malloc";

// Largest request whose header and round-up to whole pages fit in 32 bits.
constexpr size_t LARGEST_LARGE_REQUEST = SIZE_MAX - HEADER_SIZE - (PAGE_SIZE - 1);
static_assert(LARGEST_LARGE_REQUEST == 4294963172u);

alloc_state state;

// The source line of a check, or of the call of a list operation that makes
// one. As a default argument, __builtin_LINE() is the line of the call, as
// std::source_location::current() would be; the clang of the fuzz and lint
// builds has no std::source_location over this machine's standard library.
using source_line = unsigned int;

// The line a failing check reports: its caller's, when a list operation
// passes that on, else the line of the check itself.
constexpr source_line reported_line(source_line line = __builtin_LINE()) { return line; }

[[noreturn]] void fail_check(const char* format, source_line line) {
    tul::printf(2, format, SOURCE_PATH, line);
    tul::_terminate(tul::wire::allocator_status::CHECK_FAILED);
}

// ---- Size classes -------------------------------------------------------------

// Each bucket's element size is the previous one divided by GROWTH_DIVISOR in
// double precision, truncated, of which the low 16 bits are kept.
constexpr std::uint16_t next_element_size(std::uint16_t size) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(size / GROWTH_DIVISOR));
}

constexpr std::uint16_t elements_in_page(std::uint16_t size) {
    return static_cast<std::uint16_t>(USABLE_SIZE / size);
}

// Compile-time mirror of what malloc_init computes, to pin the table down.
struct size_class {
    std::uint16_t alloc_limit;
    std::uint16_t elements_per_page;
    constexpr bool operator==(const size_class&) const = default;
};

constexpr std::array<size_class, MAX_BUCKETS> size_classes() {
    std::array<size_class, MAX_BUCKETS> table{};
    std::uint16_t size = FIRST_ELEMENT_SIZE;
    for (size_class& entry : table) {
        entry = {size, elements_in_page(size)};
        size = next_element_size(size);
    }
    return table;
}

static_assert(size_classes() == std::array<size_class, MAX_BUCKETS>{{{128, 31},
                                                                    {170, 23},
                                                                    {226, 18},
                                                                    {301, 13},
                                                                    {401, 10},
                                                                    {534, 7},
                                                                    {712, 5},
                                                                    {949, 4},
                                                                    {1265, 3},
                                                                    {1686, 2}}});
// Every chunk on an avail list then has a 0 bit below its element count.
static_assert(size_classes()[0].elements_per_page < 32);
// Bucket 2 fills its page to the last byte.
static_assert(HEADER_SIZE + 18 * 226 == PAGE_SIZE);

// Sets the ten buckets up; runs once, from the first malloc.
void malloc_init() {
    state.pages = 0;
    tul::memset(&state, 0, sizeof state);
    std::uint16_t element_size = FIRST_ELEMENT_SIZE;
    bucket_t* bucket = nullptr;
    size_t i = 0;
    for (; i < MAX_BUCKETS; ++i) {
        bucket = &state.buckets[i];
        bucket->alloc_limit = element_size;
        bucket->elements_per_page = elements_in_page(element_size);
        TUL_CHECK(bucket->elements_per_page > 1);
        TUL_CHECK(bucket->elements_per_page <= 32);
        element_size = next_element_size(element_size);
    }
    TUL_CHECK(bucket != NULL);
    TUL_CHECK(i == MAX_BUCKETS);
    // The last bucket's own size (1686), not the one computed after it.
    state.largest_bucket = bucket->alloc_limit;
    TUL_CHECK(state.largest_bucket > 0);
    state.initialised = 1;
}

// ---- Addresses and bits -------------------------------------------------------

std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

unsigned char* bytes_of(chunk_header* chunk) { return reinterpret_cast<unsigned char*>(chunk); }

// Every handed-out address lies in the first page of its chunk.
chunk_header* chunk_of(void* ptr) {
    // Finding the header by clearing an address's low bits is the allocator's
    // design; no pointer arithmetic can express it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<chunk_header*>(address_of(ptr) & ~std::uintptr_t{PAGE_SIZE - 1});
}

void* element_address(chunk_header* chunk, const bucket_t* bucket, std::uint32_t n) {
    return bytes_of(chunk) + HEADER_SIZE + n * bucket->alloc_limit;
}

constexpr std::uint32_t bit(std::uint32_t n) { return std::uint32_t{1} << n; }

// Named as the failure message reads. An index of 32 or more is never set.
constexpr bool BIT_IS_SET(std::uint32_t mask, std::uint32_t i) {
    return i < 32 && (mask & bit(i)) != 0;
}

// ---- Pages from and to the host -------------------------------------------------

// A chunk of `pages` fresh pages whose header has `pages` set; the host's
// zero-filled memory leaves every other field zero.
chunk_header* malloc_request_chunk(size_t pages) {
    const size_t size = pages * PAGE_SIZE;  // wraps from 1048576 pages on
    TUL_CHECK(size > 0);
    TUL_CHECK(size / pages == PAGE_SIZE);
    void* result = nullptr;
    const int ret = tul::allocate(size, 0, &result);
    TUL_CHECK(ret == 0);
    TUL_CHECK(result != NULL);
    auto* chunk = static_cast<chunk_header*>(result);
    chunk->pages = pages;
    state.pages += pages;
    return chunk;
}

// Gives the chunk's pages back to the host; the chunk is gone afterwards.
void malloc_release_chunk(chunk_header* chunk) {
    TUL_CHECK(chunk != NULL);
    TUL_CHECK(chunk->pages > 0);
    // Counted down first, while the header can still be read.
    state.pages -= chunk->pages;
    const int result = tul::deallocate(chunk, chunk->pages * PAGE_SIZE);
    TUL_CHECK(result == 0);
}

// ---- Bucket lists ---------------------------------------------------------------

// The list operations check on behalf of their caller: a failure reports
// the line of the call.
void list_insert(chunk_header*& head, chunk_header* chunk, source_line caller = __builtin_LINE()) {
    TUL_CHECK((chunk) != NULL, caller);
    chunk->prev = nullptr;
    chunk->next = head;
    if (head != nullptr) head->prev = chunk;
    head = chunk;
}

// The unlinked chunk keeps its own links until it is next inserted. A new
// head may keep a stale `prev`: a head is unlinked without reading it, and
// the next insertion overwrites it.
void list_unlink(chunk_header*& head, chunk_header* chunk, source_line caller) {
    TUL_CHECK((chunk) != NULL, caller);
    if (chunk == head) {
        head = chunk->next;
        return;
    }
    if (chunk->prev != nullptr) chunk->prev->next = chunk->next;
    if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
}

void unlink_avail(bucket_t* bucket, chunk_header* chunk, source_line caller = __builtin_LINE()) {
    TUL_CHECK((bucket->avail_list) != NULL, caller);
    list_unlink(bucket->avail_list, chunk, caller);
}

void unlink_full(bucket_t* bucket, chunk_header* chunk, source_line caller = __builtin_LINE()) {
    TUL_CHECK((bucket->full_list) != NULL, caller);
    list_unlink(bucket->full_list, chunk, caller);
}

// ---- Allocation -----------------------------------------------------------------

// The first bucket whose elements hold `size` bytes; `size` is at most the
// largest bucket's element size.
bucket_t* bucket_for(size_t size) {
    size_t k = 0;
    while (state.buckets[k].alloc_limit < size) ++k;
    return &state.buckets[k];
}

void add_bucket_chunk(bucket_t* bucket) {
    chunk_header* chunk = malloc_request_chunk(1);
    chunk->bucket = bucket;
    chunk->size = bucket->alloc_limit;
    chunk->elements_avail = bucket->elements_per_page;
    list_insert(bucket->avail_list, chunk);
}

// Fewest pages that hold the header and `size` bytes; 0 once that sum no
// longer fits in 32 bits, which the page request then refuses.
size_t large_page_count(size_t size) {
    if (size > LARGEST_LARGE_REQUEST) return 0;
    return (size + HEADER_SIZE + PAGE_SIZE - 1) / PAGE_SIZE;
}

// A chunk of its own for a request above the largest bucket; its null
// `bucket` marks it as large.
void* malloc_large(size_t size) {
    chunk_header* chunk = malloc_request_chunk(large_page_count(size));
    chunk->size = size;
    return bytes_of(chunk) + HEADER_SIZE;
}

}  // namespace

const alloc_state& malloc_state() { return state; }

// Never null; any failure ends the process with status 1. Sets the allocator
// up on first use. A request is served by the chunk that entered its bucket's
// avail list last, from its lowest free element.
void* malloc(size_t size) {
    TUL_CHECK(size > 0);
    if (state.initialised == 0) malloc_init();
    if (size > state.largest_bucket) return malloc_large(size);

    bucket_t* bucket = bucket_for(size);
    if (bucket->avail_list == nullptr) add_bucket_chunk(bucket);
    chunk_header* chunk = bucket->avail_list;
    const std::uint32_t n = ffs_u(chunk->used_mask);
    ++chunk->elements_used;
    chunk->used_mask |= bit(n);
    if (chunk->elements_used == chunk->elements_avail) {
        unlink_avail(bucket, chunk);
        list_insert(bucket->full_list, chunk);
        TUL_CHECK(bucket->full_list != NULL);
    }
    return element_address(chunk, bucket, n);
}

// Zero-filled block of nmemb * size bytes; the product must stay below
// SIZE_MAX, checked before it is formed.
void* calloc(size_t nmemb, size_t size) {
    TUL_CHECK(nmemb > 0);
    TUL_CHECK(size > 0);
    TUL_CHECK(size < ( (unsigned int) SIZE_MAX / nmemb));
    const size_t total = nmemb * size;
    void* block = tul::malloc(total);
    return tul::memset(block, 0, total);
}

// Any address inside an element frees that element. A chunk whose last
// element goes is given back to the host at once.
void free(void* ptr) {
    TUL_CHECK(ptr != NULL);
    chunk_header* chunk = chunk_of(ptr);
    if (chunk->bucket == nullptr) {
        malloc_release_chunk(chunk);
        return;
    }
    bucket_t* bucket = chunk->bucket;
    // An address inside the header wraps to a huge index and fails the check.
    const std::uint32_t i = (address_of(ptr) - address_of(chunk) - HEADER_SIZE) / bucket->alloc_limit;
    TUL_CHECK(BIT_IS_SET(chunk->used_mask, i));
    chunk->used_mask &= ~bit(i);
    if (chunk->elements_used == chunk->elements_avail) {
        unlink_full(bucket, chunk);
        list_insert(bucket->avail_list, chunk);
    }
    --chunk->elements_used;
    if (chunk->elements_used == 0) {
        unlink_avail(bucket, chunk);
        malloc_release_chunk(chunk);
    }
}

std::uint32_t ffs_u(std::uint32_t i) { return static_cast<std::uint32_t>(std::countr_one(i)); }

}  // namespace tul
