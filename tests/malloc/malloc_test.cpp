// The bucket allocator, called in-process. Every test leaves the allocator
// holding no page, so each starts from empty buckets; failures are checked in
// forked children. After their operations the tests have the validity walker
// (malloc_walk.h) check the bookkeeping, and the walker itself is tried on
// records broken one invariant at a time.

#include <tul/malloc.h>

#include "malloc_state.h"
#include "malloc_walk.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#ifndef TUL_MALLOC_SOURCE
#error "TUL_MALLOC_SOURCE must name the allocator's source file"
#endif

namespace {

using tul::chunk_header;

constexpr std::uintptr_t PAGE = 4096;
constexpr std::uintptr_t HEADER = 28;

struct size_class {
    std::uint16_t alloc_limit;
    std::uint16_t elements_per_page;
};

constexpr std::array<size_class, 10> BUCKETS{{{128, 31},
                                              {170, 23},
                                              {226, 18},
                                              {301, 13},
                                              {401, 10},
                                              {534, 7},
                                              {712, 5},
                                              {949, 4},
                                              {1265, 3},
                                              {1686, 2}}};

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
std::uintptr_t page_of(const void* p) { return address(p) & ~(PAGE - 1); }
std::uintptr_t offset_in_page(const void* p) { return address(p) - page_of(p); }
const chunk_header* header_of(const void* p) { return reinterpret_cast<const chunk_header*>(page_of(p)); }

const tul::alloc_state& state() { return tul::malloc_state(); }
std::size_t held_pages() { return state().pages; }
const tul::bucket_t* bucket(std::size_t k) { return &state().buckets[k]; }

// What the validity walker finds in the allocator now; a broken invariant
// fails the test.
tul::heap_census walked() {
    const tul::heap_census census = tul::walk_heap(state());
    if (census.fault != nullptr) ADD_FAILURE() << "broken bookkeeping: " << census.fault;
    return census;
}

// Elements in use in bucket `k`, as the walker counts them over its lists.
std::size_t in_use(std::size_t k) { return walked().buckets[k].elements_used; }

// Whether the host still maps the page (mincore refuses unmapped ones).
bool mapped(std::uintptr_t page) {
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(page), PAGE, &resident) == 0;
}

std::vector<void*> take(std::size_t count, std::size_t size) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < count; ++i) blocks.push_back(tul::malloc(size));
    return blocks;
}

void give_back(const std::vector<void*>& blocks) {
    for (void* p : blocks) tul::free(p);
}

class Malloc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(held_pages(), 0u) << "an earlier test kept pages"; }
    void TearDown() override {
        EXPECT_EQ(held_pages(), 0u) << "freeing every block must give every page back";
        EXPECT_EQ(walked().bucket_pages, 0u) << "a bucket still lists a chunk";
    }
};

// ---- Size classes and placement ---------------------------------------------------

// Runs in a fresh process (re-executed child): the state must be untouched
// until the first malloc, then hold the ten buckets.
int check_setup_on_first_use() {
    if (state().initialised != 0 || held_pages() != 0) return 2;
    void* p = tul::malloc(1);
    if (state().initialised != 1 || state().largest_bucket != 1686 || held_pages() != 1) return 3;
    for (std::size_t k = 0; k < BUCKETS.size(); ++k) {
        if (bucket(k)->alloc_limit != BUCKETS[k].alloc_limit) return 10 + static_cast<int>(k);
        if (bucket(k)->elements_per_page != BUCKETS[k].elements_per_page) return 20 + static_cast<int>(k);
    }
    tul::free(p);
    return held_pages() == 0 ? 0 : 4;
}

TEST(MallocSetup, BuildsTheTenBucketsOnFirstUse) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(check_setup_on_first_use()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(Malloc, PlacesElementsAtTheHeaderPlusIndexTimesElementSize) {
    // The smallest and largest request of every bucket; 1 byte gives page+28
    // then page+156, bucket 3's second element sits at the odd offset 329.
    std::uint16_t below = 0;
    for (std::size_t k = 0; k < BUCKETS.size(); ++k) {
        const std::uint16_t limit = BUCKETS[k].alloc_limit;
        for (std::size_t size : {std::size_t{below} + 1u, std::size_t{limit}}) {
            SCOPED_TRACE("request of " + std::to_string(size));
            void* first = tul::malloc(size);
            void* second = tul::malloc(size);
            EXPECT_EQ(header_of(first)->bucket, bucket(k));
            EXPECT_EQ(offset_in_page(first), HEADER);
            EXPECT_EQ(page_of(second), page_of(first));
            EXPECT_EQ(offset_in_page(second), HEADER + limit);
            std::memset(second, 0x5A, size);  // the whole request is usable
            EXPECT_EQ(header_of(first)->elements_used, 2);
            EXPECT_EQ(in_use(k), 2u);
            tul::free(first);
            tul::free(second);
        }
        below = limit;
    }
}

TEST_F(Malloc, TakesANewPageOnlyWhenEveryElementOfTheBucketIsInUse) {
    for (std::size_t k = 0; k < BUCKETS.size(); ++k) {
        const auto [limit, per_page] = BUCKETS[k];
        SCOPED_TRACE("bucket " + std::to_string(k));
        std::vector<void*> blocks = take(per_page, limit);
        const std::uintptr_t page = page_of(blocks[0]);
        for (std::size_t n = 0; n < blocks.size(); ++n) EXPECT_EQ(address(blocks[n]), page + HEADER + n * limit);
        // The last element stays inside the page; bucket 2 fills it exactly.
        EXPECT_LE(offset_in_page(blocks.back()) + limit, PAGE);
        if (k == 2) {
            EXPECT_EQ(offset_in_page(blocks.back()) + limit, PAGE);
        }
        EXPECT_EQ(held_pages(), 1u);
        EXPECT_EQ(header_of(blocks[0])->used_mask, (std::uint64_t{1} << per_page) - 1);
        EXPECT_EQ(bucket(k)->avail_list, nullptr);
        EXPECT_EQ(bucket(k)->full_list, header_of(blocks[0]));

        void* next = tul::malloc(limit);  // e.g. the 32nd request of 128 bytes
        EXPECT_NE(page_of(next), page);
        EXPECT_EQ(offset_in_page(next), HEADER);
        EXPECT_EQ(held_pages(), 2u);
        EXPECT_EQ(bucket(k)->avail_list, header_of(next));
        const tul::heap_census census = walked();
        EXPECT_EQ(census.buckets[k].chunks, 2u);
        EXPECT_EQ(census.buckets[k].elements_used, per_page + 1u);
        blocks.push_back(next);
        give_back(blocks);
    }
}

TEST_F(Malloc, ServesLargerRequestsFromWholePagesOfTheirOwn) {
    struct large_case {
        std::size_t size;
        std::size_t pages;
    };
    for (const auto [size, pages] :
         {large_case{1687, 1}, {4068, 1}, {4069, 2}, {8164, 2}, {8165, 3}, {1 << 20, 257}}) {
        SCOPED_TRACE("request of " + std::to_string(size));
        auto* p = static_cast<unsigned char*>(tul::malloc(size));
        const chunk_header* chunk = header_of(p);
        EXPECT_EQ(offset_in_page(p), HEADER);
        EXPECT_EQ(chunk->bucket, nullptr);
        EXPECT_EQ(chunk->pages, pages);
        EXPECT_EQ(chunk->size, size);
        EXPECT_EQ(held_pages(), pages);
        EXPECT_EQ(walked().bucket_pages, 0u) << "a large chunk is on a bucket's list";
        p[size - 1] = 0x7E;  // the last byte lies in the chunk's last page
        EXPECT_EQ(page_of(p + size - 1), page_of(p) + (pages - 1) * PAGE);
        const std::uintptr_t first_page = page_of(p);
        tul::free(p);
        EXPECT_EQ(held_pages(), 0u);
        EXPECT_FALSE(mapped(first_page));
    }
}

// ---- Freeing and reuse ------------------------------------------------------------

TEST_F(Malloc, GivesAChunkBackTheMomentItsLastElementIsFreed) {
    void* a = tul::malloc(1);
    void* b = tul::malloc(1);
    const std::uintptr_t page = page_of(a);
    tul::free(a);
    EXPECT_EQ(held_pages(), 1u);
    EXPECT_EQ(in_use(0), 1u);
    EXPECT_TRUE(mapped(page));
    tul::free(b);
    EXPECT_EQ(held_pages(), 0u);
    EXPECT_FALSE(mapped(page));
    EXPECT_EQ(bucket(0)->avail_list, nullptr);

    // With only a full chunk left, the next request needs a new page.
    std::vector<void*> full = take(31, 128);
    void* lone = tul::malloc(128);
    EXPECT_EQ(held_pages(), 2u);
    tul::free(lone);
    EXPECT_EQ(held_pages(), 1u);
    EXPECT_EQ(walked().buckets[0].chunks, 1u);
    EXPECT_FALSE(mapped(page_of(lone)));
    void* again = tul::malloc(128);
    EXPECT_EQ(held_pages(), 2u);
    EXPECT_NE(page_of(again), page_of(full[0]));
    tul::free(again);
    give_back(full);
}

TEST_F(Malloc, HandsTheFreedElementOfAFullChunkOutNext) {
    std::vector<void*> full = take(31, 100);
    void* other = tul::malloc(100);  // a second chunk, now at the head of avail_list
    tul::free(full[7]);
    EXPECT_EQ(bucket(0)->avail_list, header_of(full[0]));
    EXPECT_EQ(bucket(0)->full_list, nullptr);
    void* reused = tul::malloc(1);
    EXPECT_EQ(reused, full[7]);
    EXPECT_EQ(bucket(0)->full_list, header_of(full[0]));
    EXPECT_EQ(in_use(0), 32u);
    // Full again: the next request goes back to the other chunk.
    void* next = tul::malloc(1);
    EXPECT_EQ(address(next), page_of(other) + HEADER + 128);
    full[7] = reused;
    give_back(full);
    tul::free(other);
    tul::free(next);
}

// Chunks of a list from its head, each behind one checked to point back.
std::vector<const chunk_header*> walk(const chunk_header* head) {
    std::vector<const chunk_header*> chunks;
    for (const chunk_header* c = head; c != nullptr; c = c->next) {
        if (!chunks.empty()) {
            EXPECT_EQ(c->prev, chunks.back()) << "broken back link";
        }
        chunks.push_back(c);
    }
    return chunks;
}

using chunk_list = std::vector<const chunk_header*>;

TEST_F(Malloc, MovesChunksToTheHeadOfTheOtherListAsTheyFillAndEmpty) {
    // Bucket 9 holds two elements per chunk: three full chunks A, B, C.
    const std::vector<void*> blocks = take(6, 1686);
    const chunk_header* a = header_of(blocks[0]);
    const chunk_header* b = header_of(blocks[2]);
    const chunk_header* c = header_of(blocks[4]);
    const tul::bucket_t* nine = bucket(9);
    EXPECT_EQ(walk(nine->full_list), (chunk_list{c, b, a}));
    EXPECT_EQ(walk(nine->avail_list), chunk_list{});

    tul::free(blocks[2]);  // from the middle of full_list
    EXPECT_EQ(walk(nine->full_list), (chunk_list{c, a}));
    EXPECT_EQ(walk(nine->avail_list), chunk_list{b});
    tul::free(blocks[1]);  // from its tail
    tul::free(blocks[4]);  // and its head
    EXPECT_EQ(walk(nine->full_list), chunk_list{});
    EXPECT_EQ(walk(nine->avail_list), (chunk_list{c, a, b}));
    EXPECT_EQ(in_use(9), 3u);

    tul::free(blocks[0]);  // A empties from the middle of avail_list
    EXPECT_EQ(walk(nine->avail_list), (chunk_list{c, b}));
    EXPECT_EQ(held_pages(), 2u);
    EXPECT_EQ(walked().bucket_pages, 2u);

    void* refill = tul::malloc(1500);  // the head, C, fills again
    EXPECT_EQ(refill, blocks[4]);
    EXPECT_EQ(walk(nine->full_list), chunk_list{c});
    EXPECT_EQ(walk(nine->avail_list), chunk_list{b});
    EXPECT_EQ(in_use(9), 3u);
    give_back({refill, blocks[3], blocks[5]});
}

TEST_F(Malloc, FreesTheElementThatHoldsAnInnerAddress) {
    std::vector<void*> blocks = take(3, 301);
    auto* second = static_cast<unsigned char*>(blocks[1]);
    tul::free(second + 300);  // last byte of element 1
    EXPECT_EQ(header_of(second)->used_mask, 0b101u);
    EXPECT_EQ(header_of(second)->elements_used, 2);
    EXPECT_EQ(in_use(3), 2u);
    EXPECT_EQ(tul::malloc(250), second);
    tul::free(second + 1);
    tul::free(static_cast<unsigned char*>(blocks[0]) + 150);
    tul::free(blocks[2]);
}

TEST_F(Malloc, CallocZeroesExactlyTheRequestedBytesOfAReusedElement) {
    void* keep = tul::malloc(128);
    auto* p = static_cast<unsigned char*>(tul::malloc(128));
    std::memset(p, 0xAB, 128);
    tul::free(p);
    auto* c = static_cast<unsigned char*>(tul::calloc(10, 10));
    ASSERT_EQ(c, p);
    EXPECT_EQ(in_use(0), 2u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i], 0) << "byte " << i;
    for (int i = 100; i < 128; ++i) ASSERT_EQ(c[i], 0xAB) << "byte " << i;
    tul::free(c);
    tul::free(keep);
}

TEST(FfsU, GivesTheIndexOfTheLowestClearBit) {
    struct ffs_case {
        std::uint32_t value;
        std::uint32_t index;
    };
    for (const auto [value, index] : {ffs_case{0, 0},
                                      {1, 1},
                                      {0b1011, 2},
                                      {0b0111, 3},
                                      {0xFFFFFFFE, 0},
                                      {0x7FFFFFFF, 31},
                                      {0xBFFFFFFF, 30},
                                      {0xFFFFFFFF, 32}}) {
        EXPECT_EQ(tul::ffs_u(value), index) << "for " << value;
    }
}

// ---- The validity walker ------------------------------------------------------------

// A record of the allocator's shape, apart from the allocator: bucket 0 lists
// chunk A (one element in use) on its avail_list and chunk B (every element
// in use) on its full_list; C, a third page, is listed by no one until a case
// puts it somewhere. Each case breaks one invariant of this sound record.
class MallocWalk : public ::testing::Test {
public:  // the table's cases break the record from outside
    struct alignas(PAGE) page {
        std::array<unsigned char, PAGE> bytes;
    };

    tul::alloc_state state{};
    std::array<page, 3> pages{};
    tul::chunk_header* a = chunk(0);
    tul::chunk_header* b = chunk(1);
    tul::chunk_header* c = chunk(2);
    tul::bucket_t& zero = state.buckets[0];

    void SetUp() override {
        state.initialised = 1;
        state.pages = 2;
        for (std::size_t k = 0; k < BUCKETS.size(); ++k)
            state.buckets[k] = {nullptr, nullptr, BUCKETS[k].alloc_limit, BUCKETS[k].elements_per_page};
        fill(a, 0b1);
        fill(b, 0x7FFFFFFF);
        fill(c, 0b11);
        zero.avail_list = a;
        zero.full_list = b;
    }

    tul::chunk_header* chunk(std::size_t n) { return new (pages[n].bytes.data()) tul::chunk_header{}; }

    // A one-page chunk of bucket 0 with the elements of `mask` in use.
    void fill(tul::chunk_header* chunk, std::uint32_t mask) {
        *chunk = {1, 128, static_cast<std::uint16_t>(std::popcount(mask)), 31, mask, &zero, nullptr, nullptr};
    }
};

TEST_F(MallocWalk, FindsTheSoundRecordSoundAndCountsItsChunks) {
    const tul::heap_census census = tul::walk_heap(state);
    EXPECT_EQ(census.fault, nullptr) << census.fault;
    EXPECT_EQ(census.buckets[0].chunks, 2u);
    EXPECT_EQ(census.buckets[0].elements_used, 32u);
    EXPECT_EQ(census.bucket_pages, 2u);
    for (std::size_t k = 1; k < BUCKETS.size(); ++k) EXPECT_EQ(census.buckets[k].chunks, 0u) << "bucket " << k;
}

TEST_F(MallocWalk, NamesTheFirstBrokenInvariant) {
    struct broken_case {
        const char* what;
        std::function<void(MallocWalk&)> breaks;
        std::string fault;
    };
    const std::vector<broken_case> cases{
        {"a head inside a page",
         [](MallocWalk& t) { t.zero.avail_list = reinterpret_cast<tul::chunk_header*>(t.pages[0].bytes.data() + 4); },
         "a listed chunk does not begin a page"},
        {"a chunk of another bucket", [](MallocWalk& t) { t.a->bucket = &t.state.buckets[1]; },
         "a listed chunk is not a page of this bucket"},
        {"a bucket chunk of two pages", [](MallocWalk& t) { t.b->pages = 2; },
         "a listed chunk is not a page of this bucket"},
        {"a chunk that holds fewer elements than its bucket", [](MallocWalk& t) { t.a->elements_avail = 30; },
         "a chunk's element count is wrong"},
        {"a mask with more bits than the count", [](MallocWalk& t) { t.a->used_mask = 0b101; },
         "a chunk's mask and count disagree"},
        {"a mask bit above the last element", [](MallocWalk& t) { t.a->used_mask = 1u << 31; },
         "a chunk marks an element it does not have"},
        {"an empty chunk", [](MallocWalk& t) { t.fill(t.a, 0); }, "an empty chunk was kept"},
        {"a full chunk on the avail list",
         [](MallocWalk& t) {
             t.zero.avail_list = t.b;
             t.zero.full_list = nullptr;
         },
         "a chunk is on the wrong list"},
        {"a chunk with a free element on the full list", [](MallocWalk& t) { t.fill(t.b, 0x3FFFFFFF); },
         "a chunk is on the wrong list"},
        {"a second chunk that does not point back",
         [](MallocWalk& t) {
             t.a->next = t.c;
             t.state.pages = 3;
         },
         "a bucket list's links disagree"},
        {"a list that runs in a circle", [](MallocWalk& t) { t.a->next = t.a; }, "a bucket list does not end"},
        {"fewer pages counted than listed", [](MallocWalk& t) { t.state.pages = 1; },
         "the allocator counts fewer pages than its lists hold"},
        {"pages counted before the set-up",
         [](MallocWalk& t) {
             t.state = tul::alloc_state{};
             t.state.pages = 1;
         },
         "the allocator counts pages before it was set up"},
        {"a list before the set-up",
         [](MallocWalk& t) {
             t.state = tul::alloc_state{};
             t.state.buckets[9].full_list = t.b;
         },
         "a bucket lists chunks before it was set up"},
    };
    for (const broken_case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        k.breaks(*this);
        const char* fault = tul::walk_heap(state).fault;
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault, k.fault);
    }
}

// ---- Failures -----------------------------------------------------------------------

// Line of the first statement `check` after the line that opens `function`,
// in the allocator's own source.
unsigned int check_line(const std::string& function, const std::string& check) {
    std::ifstream source(TUL_MALLOC_SOURCE);
    std::string line;
    bool inside = false;
    for (unsigned int number = 1; std::getline(source, line); ++number) {
        if (!inside && line.find(function) != std::string::npos && line.ends_with("{")) inside = true;
        if (inside && line.find(check) != std::string::npos) return number;
    }
    ADD_FAILURE() << "no " << check << " in " << function;
    return 0;
}

std::string regex_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// The whole of descriptor 2 must be the one failure line, naming the line of
// the check of `condition` in `function`, or of the statement `call` there
// when a list operation makes the check on its behalf.
std::string failure_line(const std::string& function, const std::string& condition, const char* call) {
    const std::string check = call != nullptr ? call : "TUL_CHECK(" + condition + ");";
    return "^" + regex_escape("fail: " + condition + " at lib/tul_malloc (" +
                              std::to_string(check_line(function, check)) + ")\n") + "$";
}

// Maps inaccessible memory until not one more page fits, so that the host
// has to refuse the next page request. (Address-space limits are not
// enforced everywhere; filling the space is.)
void exhaust_address_space() {
    for (std::size_t length = std::size_t{1} << 31; length >= PAGE;) {
        void* p = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) length /= 2;
    }
}

// The header of the chunk that holds `p`, for breaking the bookkeeping on purpose.
chunk_header* writable_header_of(void* p) { return reinterpret_cast<chunk_header*>(page_of(p)); }

void* element_behind_the_last(std::size_t size, std::uintptr_t offset) {
    void* p = tul::malloc(size);
    return reinterpret_cast<void*>(page_of(p) + offset);
}

constexpr const char* MALLOC = "void* malloc(size_t size) {";
constexpr const char* CALLOC = "void* calloc(size_t nmemb, size_t size) {";
constexpr const char* FREE = "void free(void* ptr) {";
constexpr const char* REQUEST = "chunk_header* malloc_request_chunk(size_t pages) {";

struct failure_case {
    const char* what;
    std::function<void()> action;
    const char* function;   // where the failing check stands
    const char* condition;  // its text
    const char* call = nullptr;  // the list operation's call that makes the check, if one does
};

TEST_F(Malloc, EndsWithStatusOneAndTheFailingCheckOnDescriptorTwo) {
    const std::vector<failure_case> cases{
        {"malloc of nothing", [] { tul::malloc(0); }, MALLOC, "size > 0"},
        {"largest request whose page count fits, which the host refuses", [] { tul::malloc(4294963172u); },
         REQUEST, "ret == 0"},
        {"request whose page count wraps", [] { tul::malloc(4294963173u); }, REQUEST, "size > 0"},
        {"request near the top of 32 bits", [] { tul::malloc(4294967295u); }, REQUEST, "size > 0"},
        {"small request when the host has no page left",
         [] {
             exhaust_address_space();
             tul::malloc(1);
         },
         REQUEST, "ret == 0"},
        {"calloc of no members", [] { tul::calloc(0, 1); }, CALLOC, "nmemb > 0"},
        {"calloc of no members of no size", [] { tul::calloc(0, 0); }, CALLOC, "nmemb > 0"},
        {"calloc of members of no size", [] { tul::calloc(1, 0); }, CALLOC, "size > 0"},
        {"calloc whose product just fits", [] { tul::calloc(2, 2147483647u); }, CALLOC,
         "size < ( (unsigned int) SIZE_MAX / nmemb)"},
        {"calloc of one member of the largest size", [] { tul::calloc(1, 4294967295u); }, CALLOC,
         "size < ( (unsigned int) SIZE_MAX / nmemb)"},
        {"calloc at the quotient of 4096 members", [] { tul::calloc(4096, 1048575); }, CALLOC,
         "size < ( (unsigned int) SIZE_MAX / nmemb)"},
        // Just below the quotient the product passes and becomes a page request.
        {"calloc just below the quotient of 2 members", [] { tul::calloc(2, 2147483646u); }, REQUEST,
         "size > 0"},
        {"calloc just below the quotient of 4096 members", [] { tul::calloc(4096, 1048574); }, REQUEST,
         "ret == 0"},
        {"free of null", [] { tul::free(nullptr); }, FREE, "ptr != NULL"},
        {"second free while the chunk holds another block",
         [] {
             void* a = tul::malloc(1);
             tul::malloc(1);
             tul::free(a);
             tul::free(a);
         },
         FREE, "BIT_IS_SET(chunk->used_mask, i)"},
        {"free behind bucket 0's last element", [] { tul::free(element_behind_the_last(128, 3996)); }, FREE,
         "BIT_IS_SET(chunk->used_mask, i)"},
        {"free of bucket 9's last page byte", [] { tul::free(element_behind_the_last(1686, 4095)); }, FREE,
         "BIT_IS_SET(chunk->used_mask, i)"},
        // Bookkeeping broken by hand: a list operation's check names the line
        // of its call in free, not a line of its own.
        {"free of a chunk that claims to be full while its bucket lists none",
         [] {
             void* p = tul::malloc(1686);
             writable_header_of(p)->elements_avail = 1;
             tul::free(p);
         },
         FREE, "(bucket->full_list) != NULL", "unlink_full(bucket, chunk);"},
        {"free of the last element of a chunk that its bucket's avail list lacks",
         [] {
             void* p = tul::malloc(1686);
             tul::malloc(1686);
             writable_header_of(p)->elements_used = 1;
             tul::free(p);
         },
         FREE, "(bucket->avail_list) != NULL", "unlink_avail(bucket, chunk);"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.action(), ::testing::ExitedWithCode(1), failure_line(c.function, c.condition, c.call));
    }
}

}  // namespace
