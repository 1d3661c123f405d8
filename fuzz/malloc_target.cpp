// The allocator under random sequences of malloc, calloc and free. Its pages
// come from the seam, which takes them from the sanitizer's heap: the
// sanitizer sees a chunk's bounds but not the elements inside it, so this
// target checks those itself. After every step:
// - no two live blocks overlap, and every live block still holds what was
//   written into it (checked for a new block's neighbours at once, for every
//   block when it is freed and at the end);
// - every block lies in the first page of its chunk, where the chunk's header
//   names its bucket (or none, for a large chunk) and marks its element used;
// - the allocator's validity walker (malloc_walk.h) finds every invariant of
//   its lists and chunks holding, the lists hold exactly the live blocks, and
//   the pages the allocator counts are the pages the host handed out.
// Freeing everything at the end must give every page back. Requests that the
// contract refuses (zero sizes, products that overflow, a second free while
// the chunk holds another block, an address behind a chunk's last element,
// pages the host refuses) must end with status 1 and the failing check's
// line; the run ends there, as the process would.
//
// Input: operations until the input is used up, a selector byte each, then
// its arguments.
#include "fuzz.h"

#include <tul/malloc.h>

#include "malloc_state.h"
#include "malloc_walk.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

namespace {

constexpr std::uintptr_t PAGE = tul::PAGE_SIZE;
constexpr std::uintptr_t HEADER = tul::HEADER_SIZE;
constexpr std::size_t LARGEST_BUCKET = 1686;
constexpr std::size_t LARGEST_LARGE_REQUEST = 4294963172u;
constexpr std::size_t MOST_LIVE_BLOCKS = 300;
constexpr std::size_t DEFAULT_PAGE_BUDGET = 1024;

struct block {
    unsigned char* p;
    std::size_t size;
    unsigned char fill;
};

// Live blocks by address, so that neighbours are found at once.
std::map<std::uintptr_t, block> live;
unsigned char next_fill = 1;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
std::uintptr_t page_of(const void* p) { return address(p) & ~(PAGE - 1); }
const tul::chunk_header* header_of(const void* p) { return reinterpret_cast<const tul::chunk_header*>(page_of(p)); }
const tul::alloc_state& state() { return tul::malloc_state(); }

std::size_t bucket_index(std::size_t size) {
    std::size_t k = 0;
    while (state().buckets[k].alloc_limit < size) ++k;
    return k;
}

std::size_t large_pages(std::size_t size) { return (size + HEADER + PAGE - 1) / PAGE; }

void check_contents(const block& b) {
    for (std::size_t i = 0; i < b.size; ++i)
        fuzz::expect(b.p[i] == b.fill, "a live block lost what was written into it");
}

// ---- Placement and bookkeeping ---------------------------------------------------------

void check_placement(const block& b) {
    const std::uintptr_t page = page_of(b.p);
    const tul::chunk_header* chunk = header_of(b.p);
    fuzz::expect(address(b.p) >= page + HEADER, "a block overlaps its chunk's header");
    if (b.size > LARGEST_BUCKET) {
        fuzz::expect(address(b.p) == page + HEADER, "a large block does not follow its header");
        fuzz::expect(chunk->bucket == nullptr, "a large chunk names a bucket");
        fuzz::expect(chunk->pages == large_pages(b.size), "a large chunk has the wrong page count");
        return;
    }
    const tul::bucket_t& bucket = state().buckets[bucket_index(b.size)];
    fuzz::expect(chunk->bucket == &bucket, "a block's chunk names the wrong bucket");
    const std::uintptr_t offset = address(b.p) - page - HEADER;
    fuzz::expect(offset % bucket.alloc_limit == 0, "a block does not begin an element");
    const std::uintptr_t index = offset / bucket.alloc_limit;
    fuzz::expect(index < bucket.elements_per_page, "a block lies behind its chunk's last element");
    fuzz::expect(address(b.p) + b.size <= page + PAGE, "a block runs past its chunk's first page");
    fuzz::expect(((chunk->used_mask >> index) & 1u) != 0, "a live block's element is marked free");
}

// The allocator's own walk must find its lists sound and holding exactly the
// live blocks of each bucket; the pages it counts are those of its lists and
// of the large blocks, and the host holds no others.
void check_bookkeeping() {
    std::vector<std::size_t> blocks_in(tul::MAX_BUCKETS, 0);
    std::size_t pages = 0;
    for (const auto& [at, b] : live) {
        if (b.size > LARGEST_BUCKET) pages += large_pages(b.size);
        else ++blocks_in[bucket_index(b.size)];
    }
    const tul::heap_census census = tul::walk_heap(state());
    if (census.fault != nullptr) fuzz::finding(census.fault);
    for (std::size_t k = 0; k < tul::MAX_BUCKETS; ++k)
        fuzz::expect(census.buckets[k].elements_used == blocks_in[k],
                     "a bucket's chunks do not hold exactly its live blocks");
    pages += census.bucket_pages;
    fuzz::expect(state().pages == pages, "the allocator counts the wrong number of pages");
    fuzz::expect(tul::fuzz_seam::live_pages() == pages, "the host holds pages the allocator does not");
}

// ---- Steps -------------------------------------------------------------------------------------

// A request size: mostly within the buckets, then around their limits and the
// page, then large, then the sizes the contract refuses.
std::size_t request_size(fuzz::input& in) {
    constexpr std::size_t EDGES[] = {1, 128, 129, 170, 171, 226, 227, 1686, 1687, 4068, 4069, 8164, 8165};
    switch (in.byte() % 16) {
    case 0: return EDGES[in.byte() % std::size(EDGES)];
    case 1: return 1687 + in.number(3 * PAGE);
    case 2: return in.byte() % 4 == 0 ? 0 : LARGEST_LARGE_REQUEST + in.number(4200) % 4124;
    case 3: return 1 + in.number(UINT32_MAX - 1);
    default: return 1 + in.number(LARGEST_BUCKET - 1);
    }
}

// What a failing check must write: its condition, the library, its line.
bool failed_with(const char* condition) {
    const std::string& err = tul::fuzz_seam::output(2);
    const std::string head = std::string("fail: ") + condition + " at lib/tul_malloc (";
    if (err.size() < head.size() + 3 || err.compare(0, head.size(), head) != 0 || !err.ends_with(")\n")) return false;
    for (std::size_t i = head.size(); i < err.size() - 2; ++i)
        if (err[i] < '0' || err[i] > '9') return false;
    return true;
}

// The outcome of a request the contract refuses, or of a refused page.
bool expect_failure(const fuzz::ending& end, const char* condition) {
    fuzz::expect(end.terminated && end.status == 1, "a refused request did not end with status 1");
    fuzz::expect(failed_with(condition), "a refused request named the wrong check");
    return false;
}

void check_neighbours(std::map<std::uintptr_t, block>::iterator it) {
    const block& b = it->second;
    if (it != live.begin()) {
        const block& before = std::prev(it)->second;
        fuzz::expect(address(before.p) + before.size <= address(b.p), "a new block overlaps the one before it");
        check_contents(before);
    }
    if (const auto after = std::next(it); after != live.end()) {
        fuzz::expect(address(b.p) + b.size <= after->first, "a new block overlaps the one after it");
        check_contents(after->second);
    }
}

// Adds a block that malloc or calloc handed out, after checking it.
void adopt(void* p, std::size_t size, bool zeroed) {
    fuzz::expect(p != nullptr, "the allocator returned null");
    block b{static_cast<unsigned char*>(p), size, next_fill};
    next_fill = static_cast<unsigned char>(next_fill % 250 + 1);
    if (zeroed)
        for (std::size_t i = 0; i < size; ++i) fuzz::expect(b.p[i] == 0, "calloc handed out a byte that is not zero");
    check_placement(b);
    const auto [it, fresh] = live.emplace(address(p), b);
    fuzz::expect(fresh, "a live block was handed out again");
    std::fill_n(b.p, size, b.fill);
    check_neighbours(it);
}

// Ends with status 1 exactly when the host refused a page on the way.
bool allocation_step(const fuzz::ending& end, void* p, std::size_t size, bool zeroed, std::size_t refused) {
    if (tul::fuzz_seam::refused_allocations() != refused) return expect_failure(end, "ret == 0");
    fuzz::expect(!end.terminated, "a request the host granted ended the process");
    adopt(p, size, zeroed);
    return true;
}

bool malloc_step(fuzz::input& in) {
    const std::size_t size = request_size(in);
    const std::size_t refused = tul::fuzz_seam::refused_allocations();
    void* p = nullptr;
    const fuzz::ending end = fuzz::run([&] { p = tul::malloc(size); });
    if (size == 0 || size > LARGEST_LARGE_REQUEST) return expect_failure(end, "size > 0");
    return allocation_step(end, p, size, false, refused);
}

bool calloc_step(fuzz::input& in) {
    const std::size_t nmemb = in.byte() % 8 == 0 ? in.number(UINT32_MAX) : in.byte() % 20;
    const std::size_t size = in.byte() % 8 == 0 ? in.number(UINT32_MAX) : in.number(600);
    const std::size_t refused = tul::fuzz_seam::refused_allocations();
    void* p = nullptr;
    const fuzz::ending end = fuzz::run([&] { p = tul::calloc(nmemb, size); });
    if (nmemb == 0) return expect_failure(end, "nmemb > 0");
    if (size == 0) return expect_failure(end, "size > 0");
    if (size >= UINT32_MAX / nmemb) return expect_failure(end, "size < ( (unsigned int) SIZE_MAX / nmemb)");
    if (nmemb * size > LARGEST_LARGE_REQUEST) return expect_failure(end, "size > 0");
    return allocation_step(end, p, nmemb * size, true, refused);
}

std::map<std::uintptr_t, block>::iterator pick(fuzz::input& in) {
    auto it = live.begin();
    std::advance(it, in.number(0xFFFF) % live.size());
    return it;
}

// Frees a live block, at its start or, in a bucket, anywhere inside it.
bool free_step(fuzz::input& in) {
    if (live.empty()) return true;
    const auto it = pick(in);
    const block b = it->second;
    check_contents(b);
    const bool inside = in.byte() % 4 == 0;
    const std::size_t inner = inside && b.size <= LARGEST_BUCKET ? in.number(0xFFFF) % b.size : 0;
    live.erase(it);
    const fuzz::ending end = fuzz::run([&] { tul::free(b.p + inner); });
    fuzz::expect(!end.terminated, "freeing a live block ended the process");
    return true;
}

// A second free of a block while its chunk still holds another; when it
// holds none, the chunk is gone and the call is outside the contract.
bool double_free_step(fuzz::input& in) {
    if (live.empty()) return true;
    const auto it = pick(in);
    const block b = it->second;
    if (b.size > LARGEST_BUCKET || header_of(b.p)->elements_used < 2) return true;
    check_contents(b);
    live.erase(it);
    if (fuzz::run([&] { tul::free(b.p); }).terminated) fuzz::finding("freeing a live block ended the process");
    return expect_failure(fuzz::run([&] { tul::free(b.p); }), "BIT_IS_SET(chunk->used_mask, i)");
}

// An address in the bytes behind a bucket chunk's last element.
bool free_behind_step(fuzz::input& in) {
    if (live.empty()) return true;
    const block& b = pick(in)->second;
    if (b.size > LARGEST_BUCKET) return true;
    const tul::bucket_t& bucket = state().buckets[bucket_index(b.size)];
    const std::uintptr_t end_of_elements = HEADER + std::uintptr_t{bucket.elements_per_page} * bucket.alloc_limit;
    if (end_of_elements == PAGE) return true;  // bucket 2 fills its page
    auto* behind = reinterpret_cast<void*>(page_of(b.p) + end_of_elements + in.number(0xFFFF) % (PAGE - end_of_elements));
    return expect_failure(fuzz::run([&] { tul::free(behind); }), "BIT_IS_SET(chunk->used_mask, i)");
}

bool free_null_step() { return expect_failure(fuzz::run([] { tul::free(nullptr); }), "ptr != NULL"); }

void ffs_step(fuzz::input& in) {
    const std::uint32_t i = in.number(UINT32_MAX);
    std::uint32_t expected = 0;
    if (i != 0)
        while (expected < 32 && ((i >> expected) & 1u) != 0) ++expected;
    fuzz::expect(tul::ffs_u(i) == expected, "ffs_u gave the wrong index");
}

// Lets the host refuse pages from now on, or stop refusing.
void budget_step(fuzz::input& in) {
    const bool tight = in.byte() % 2 == 0;
    tul::fuzz_seam::set_page_budget(tight ? tul::fuzz_seam::live_pages() + in.byte() % 4 : DEFAULT_PAGE_BUDGET);
}

bool step(fuzz::input& in) {
    if (live.size() >= MOST_LIVE_BLOCKS) return free_step(in);
    switch (in.byte() % 32) {
    case 0: return free_null_step();
    case 1: return double_free_step(in);
    case 2: return free_behind_step(in);
    case 3: budget_step(in); return true;
    case 4: ffs_step(in); return true;
    case 5:
    case 6: return calloc_step(in);
    default: return in.byte() % 2 == 0 ? malloc_step(in) : free_step(in);
    }
}

// As the run ends, whichever way: every block freed, every page back.
void free_everything() {
    for (const auto& [at, b] : live) check_contents(b);
    while (!live.empty()) {
        const block b = live.begin()->second;
        live.erase(live.begin());
        if (fuzz::run([&] { tul::free(b.p); }).terminated) fuzz::finding("freeing a live block ended the process");
        check_bookkeeping();
    }
    fuzz::expect(state().pages == 0 && tul::fuzz_seam::live_pages() == 0, "freeing every block left pages held");
    for (const tul::bucket_t& bucket : state().buckets)
        fuzz::expect(bucket.avail_list == nullptr && bucket.full_list == nullptr, "an empty bucket still lists chunks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    tul::fuzz_seam::reset();
    bool alive = true;
    while (alive && !in.empty()) {
        alive = step(in);
        check_bookkeeping();
    }
    // A refused request ends the process; the blocks it held go with it here.
    tul::fuzz_seam::set_page_budget(DEFAULT_PAGE_BUDGET);
    free_everything();
    return 0;
}
