// The allocator benchmark: the system's allocator (tul) against the
// platform's malloc in the same 32-bit program, on scripted workloads.
//
//   alloc_bench tul|system WORKLOAD SCALE
//
// WORKLOAD is one of
//   ping-pong-kept  malloc(64) and free at once, with one other block alive
//                   all the time, so no chunk is ever emptied (no page churn)
//   ping-pong       the same with nothing else alive: the system's allocator
//                   gives its page back at every free
//   fill-drain      SCALE thousand blocks (100 for 100,000) of random sizes
//                   from 1 to 1686 bytes, then all freed in random order
//   large           blocks of 1687 bytes to 64 KiB, four alive at a time
//   mixed           1024 slots, each step frees a random slot's block or
//                   fills it: 70% small (1-128), 25% bucket-sized (129-1686),
//                   5% large (1687-16384)
// SCALE sets the number of blocks (fill-drain) or of steps (the others).
//
// Prints "pairs=N seconds=T": malloc/free pairs run and the time they took.
// The workload runs between bench_window_open and bench_window_close, so an
// instruction trace can count what happens in between and nothing else. The
// script of operations is made before the window, from a fixed seed, so both
// allocators get exactly the same requests.
#include <tul/malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

extern "C" {
// Marks for the instruction trace; kept as real calls.
[[gnu::noinline]] void bench_window_open() { asm volatile(""); }
[[gnu::noinline]] void bench_window_close() { asm volatile(""); }
}

namespace alloc_bench {

constexpr std::uint32_t FREE_OP = 0;

// One step: give slot `slot` a block of `size` bytes, or free its block when
// `size` is FREE_OP.
struct op {
    std::uint32_t slot;
    std::uint32_t size;
};

struct script {
    std::vector<op> ops;
    std::uint32_t slots = 0;
    std::uint64_t pairs = 0;
};

class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 11);
    }
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + next() % (high - low + 1); }

private:
    std::uint64_t state_;
};

void add_alloc(script& s, std::uint32_t slot, std::uint32_t size) {
    s.ops.push_back({slot, size});
    ++s.pairs;
}

void add_free(script& s, std::uint32_t slot) { s.ops.push_back({slot, FREE_OP}); }

script ping_pong(std::uint64_t steps) {
    script s;
    s.slots = 1;
    for (std::uint64_t i = 0; i < steps; ++i) {
        add_alloc(s, 0, 64);
        add_free(s, 0);
    }
    return s;
}

script fill_drain(std::uint32_t blocks, random_source& r) {
    script s;
    s.slots = blocks;
    for (std::uint32_t i = 0; i < blocks; ++i) add_alloc(s, i, r.between(1, 1686));
    std::vector<std::uint32_t> order(blocks);
    for (std::uint32_t i = 0; i < blocks; ++i) order[i] = i;
    for (std::uint32_t i = blocks - 1; i > 0; --i) std::swap(order[i], order[r.between(0, i)]);
    for (std::uint32_t i : order) add_free(s, i);
    return s;
}

script large(std::uint64_t steps, random_source& r) {
    constexpr std::uint32_t ALIVE = 4;
    script s;
    s.slots = ALIVE;
    for (std::uint64_t i = 0; i < steps; ++i) {
        const auto slot = static_cast<std::uint32_t>(i % ALIVE);
        if (i >= ALIVE) add_free(s, slot);
        add_alloc(s, slot, r.between(1687, 65536));
    }
    for (std::uint32_t slot = 0; slot < ALIVE && slot < steps; ++slot) add_free(s, slot);
    return s;
}

std::uint32_t mixed_size(random_source& r) {
    const std::uint32_t kind = r.between(0, 99);
    if (kind < 70) return r.between(1, 128);
    if (kind < 95) return r.between(129, 1686);
    return r.between(1687, 16384);
}

script mixed(std::uint64_t steps, random_source& r) {
    constexpr std::uint32_t SLOTS = 1024;
    script s;
    s.slots = SLOTS;
    std::vector<bool> used(SLOTS);
    for (std::uint64_t i = 0; i < steps; ++i) {
        const std::uint32_t slot = r.between(0, SLOTS - 1);
        if (used[slot]) add_free(s, slot);
        else add_alloc(s, slot, mixed_size(r));
        used[slot] = !used[slot];
    }
    for (std::uint32_t slot = 0; slot < SLOTS; ++slot)
        if (used[slot]) add_free(s, slot);
    return s;
}

struct tul_heap {
    static void* get(std::uint32_t size) { return tul::malloc(size); }
    static void put(void* p) { tul::free(p); }
};

struct system_heap {
    static void* get(std::uint32_t size) { return std::malloc(size); }
    static void put(void* p) { std::free(p); }
};

template <class heap>
[[gnu::noinline]] void run(const script& s, void** slots) {
    for (const op& o : s.ops) {
        if (o.size == FREE_OP) {
            heap::put(slots[o.slot]);
        } else {
            auto* block = static_cast<unsigned char*>(heap::get(o.size));
            block[0] = 1;  // a block is used, not only handed out
            slots[o.slot] = block;
        }
    }
}

double seconds_now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class heap>
double timed(const script& s, bool keep_one) {
    std::vector<void*> slots(s.slots);
    void* kept = keep_one ? heap::get(64) : nullptr;
    const double start = seconds_now();
    bench_window_open();
    run<heap>(s, slots.data());
    bench_window_close();
    const double took = seconds_now() - start;
    if (kept != nullptr) heap::put(kept);
    return took;
}

int usage() {
    std::fputs("usage: alloc_bench tul|system ping-pong-kept|ping-pong|fill-drain|large|mixed SCALE\n", stderr);
    return 2;
}

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string_view heap = argv[1], workload = argv[2];
    const std::uint64_t scale = std::strtoull(argv[3], nullptr, 10);
    if (scale == 0) return usage();
    random_source r(20240611);
    script s;
    bool keep_one = false;
    if (workload == "ping-pong-kept") s = ping_pong(scale * 1000), keep_one = true;
    else if (workload == "ping-pong") s = ping_pong(scale * 1000);
    else if (workload == "fill-drain") s = fill_drain(static_cast<std::uint32_t>(scale * 1000), r);
    else if (workload == "large") s = large(scale * 100, r);
    else if (workload == "mixed") s = mixed(scale * 1000, r);
    else return usage();
    double took;
    if (heap == "tul") took = timed<tul_heap>(s, keep_one);
    else if (heap == "system") took = timed<system_heap>(s, keep_one);
    else return usage();
    std::printf("pairs=%llu seconds=%.6f\n", static_cast<unsigned long long>(s.pairs), took);
    return 0;
}

}  // namespace alloc_bench

int main(int argc, char** argv) { return alloc_bench::main(argc, argv); }
