// Keeps a sanitized 32-bit program's memory where AddressSanitizer looks for
// it, linked into every program and test of the sanitizer build and into the
// fuzz targets.
//
// AddressSanitizer decides at start how far memory reaches: all 4 GB when
// something writable (the stack) lies above 3 GB or the machine says it is
// 64-bit, else the 3 GB that a 32-bit kernel leaves to a program; it has no
// shadow for anything beyond. Under user-mode emulation the machine says it
// is 32-bit and the emulator puts the program at 1 GB, its stack and its
// libraries just below, yet it hands out all 4 GB: it maps downwards from
// there, and once the bottom is reached it goes on from the top. A block up
// there stops the sanitizer's own allocator on its check that the block is
// memory, and a block that the host layer mapped up there has its shadow
// bytes read from the emulated stack, so that a correct write into it is
// reported.
//
// So when all of the top gigabyte is free at start, which happens only under
// emulation, it is taken out of use before the program maps anything large,
// with the page below it: the sanitizer also computes the shadow of the first
// byte after a block it unmaps. Natively the request fails and changes
// nothing: a 64-bit kernel puts the stack up there, a 32-bit one keeps it for
// itself. An emulator that reads the address as a mere hint may map the
// gigabyte elsewhere; it is given back at once.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace {

// The platform's page, tul::PAGE_SIZE of the host interface. This file is
// built into pipeline-host's sanitizer build too, a 64-bit program, for
// which that 32-bit interface (tul/host.h) does not compile, and it belongs
// to no layer of the system: the number stands here again.
constexpr std::uint64_t PAGE_SIZE = 4096;
constexpr std::uint64_t SANITIZED_END = 0xC0000000u;      // the end of memory for a 32-bit kernel
constexpr std::uint64_t EMULATED_END = 0x100000000u - PAGE_SIZE;  // the emulator keeps the last page
constexpr std::uint64_t RESERVED_START = SANITIZED_END - PAGE_SIZE;

bool reserve_top() noexcept {
    // Only a 32-bit program has its memory end at 4 GB.
    if constexpr (sizeof(void*) != 4) return false;
    // An address made from a number is what is asked for here.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* const wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(RESERVED_START));
    const auto size = static_cast<std::size_t>(EMULATED_END - RESERVED_START);
    void* const got =
        ::mmap(wanted, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return false;
    if (got == wanted) return true;
    ::munmap(got, size);
    return false;
}

[[maybe_unused]] const bool top_reserved = reserve_top();

}  // namespace
