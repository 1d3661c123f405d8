// What every fuzz target shares: reading its input from the front, running
// code that may end "the process" through the seam, and reporting a finding.
#pragma once

#include "fuzz_seam.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The fuzzer's bytes, taken from the front. Once they are used up every
// byte reads as 0 and every run of bytes as empty, so a target never runs
// out of decisions.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return used_ == size_; }

    std::uint8_t byte() { return empty() ? 0 : data_[used_++]; }

    // A number from 0 to `limit`, from as many bytes as `limit` needs.
    std::uint32_t number(std::uint32_t limit) {
        std::uint32_t value = 0;
        for (std::uint32_t span = limit; span != 0; span >>= 8) value = value << 8 | byte();
        return limit == UINT32_MAX ? value : value % (limit + 1);
    }

    // Up to `n` bytes.
    std::string bytes(std::size_t n) {
        const std::size_t take = n < size_ - used_ ? n : size_ - used_;
        std::string s(reinterpret_cast<const char*>(data_ + used_), take);
        used_ += take;
        return s;
    }

    // A run of bytes whose length comes first, in one byte (0 to 255) or, when
    // `wide`, two.
    std::string run(bool wide = false) { return bytes(wide ? number(0xFFFF) : byte()); }

    std::string rest() { return bytes(size_ - used_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// A broken promise of the code under test: report it and end, so that the
// fuzzer keeps the input that led here.
[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

inline void expect(bool holds, const char* what) {
    if (!holds) finding(what);
}

// How a piece of code ended: by returning, or through _terminate.
struct ending {
    bool terminated = false;
    unsigned int status = 0;
};

// Clears the sanitizer's marks on the stack below the caller. A throw asks
// the sanitizer to do that for the frames it unwinds, but under user-mode
// emulation it misjudges the main thread's stack and declines; the marks of
// those frames would then meet the next code that uses the same stack,
// libFuzzer's own uninstrumented frames among them, as false reports.
[[gnu::noinline]] inline void forget_unwound_frames() {
    constexpr std::uintptr_t DEPTH = std::uintptr_t{1} << 20;  // far deeper than any program's stack
    const char here = 0;
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here);
    __asan_unpoison_memory_region(reinterpret_cast<const void*>(top - DEPTH), DEPTH);
}

template <class Body>
ending run(Body&& body) {
    try {
        body();
        return {};
    } catch (const tul::fuzz_seam::terminated& t) {
        forget_unwound_frames();
        return {true, t.status};
    }
}

// What a program writes on descriptor 2 just before it ends after a failed
// host call in the runtime library.
inline std::string transmit_failure(int fd) {
    return "tried writing to " + std::to_string(fd) + "\ntransmit failed\n";
}

inline std::string receive_failure(int fd, int error) {
    if (error != 0)
        return "got error reading from " + std::to_string(static_cast<unsigned int>(fd)) + ": " +
               std::to_string(error) + "\nreceive failed (got err)\n";
    return "received nothing from " + std::to_string(static_cast<unsigned int>(fd)) + ": 0\nreceive failed\n";
}

}  // namespace fuzz
