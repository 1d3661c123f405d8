// The bucket allocator, called in-process. Every test leaves the allocator
// holding no page, so each starts from empty buckets; failures are checked in
// forked children.

#include <tul/malloc.h>

#include "malloc_state.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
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
    void TearDown() override { EXPECT_EQ(held_pages(), 0u) << "freeing every block must give every page back"; }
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

    tul::free(blocks[0]);  // A empties from the middle of avail_list
    EXPECT_EQ(walk(nine->avail_list), (chunk_list{c, b}));
    EXPECT_EQ(held_pages(), 2u);

    void* refill = tul::malloc(1500);  // the head, C, fills again
    EXPECT_EQ(refill, blocks[4]);
    EXPECT_EQ(walk(nine->full_list), chunk_list{c});
    EXPECT_EQ(walk(nine->avail_list), chunk_list{b});
    give_back({refill, blocks[3], blocks[5]});
}

TEST_F(Malloc, FreesTheElementThatHoldsAnInnerAddress) {
    std::vector<void*> blocks = take(3, 301);
    auto* second = static_cast<unsigned char*>(blocks[1]);
    tul::free(second + 300);  // last byte of element 1
    EXPECT_EQ(header_of(second)->used_mask, 0b101u);
    EXPECT_EQ(header_of(second)->elements_used, 2);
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

// ---- Failures -----------------------------------------------------------------------

// Line of the first check of `condition` after the line that opens
// `function`, in the allocator's own source.
unsigned int check_line(const std::string& function, const std::string& condition) {
    std::ifstream source(TUL_MALLOC_SOURCE);
    const std::string check = "TUL_CHECK(" + condition + ");";
    std::string line;
    bool inside = false;
    for (unsigned int number = 1; std::getline(source, line); ++number) {
        if (!inside && line.find(function) != std::string::npos && line.ends_with("{")) inside = true;
        if (inside && line.find(check) != std::string::npos) return number;
    }
    ADD_FAILURE() << "no check " << condition << " in " << function;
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

// The whole of descriptor 2 must be the one failure line.
std::string failure_line(const std::string& function, const std::string& condition) {
    return "^" + regex_escape("fail: " + condition + " at lib/tul_malloc (" +
                              std::to_string(check_line(function, condition)) + ")\n") + "$";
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
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.action(), ::testing::ExitedWithCode(1), failure_line(c.function, c.condition));
    }
}

}  // namespace
