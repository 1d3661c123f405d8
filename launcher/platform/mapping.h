// A stretch of a regular file mapped for reading in place, and the guard
// that every look into it goes through.
//
// A mapped page that lies beyond the file's end, once the file has shrunk
// under the mapping (another program truncated it, as rotating a log in
// place does), cannot be read: the kernel stops the reader with SIGBUS.
// Looked at through looked_at(), such a page ends the look instead, as if
// the file ended there.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace launcher {

class mapping {
public:
    // Maps [begin, end) of the file `fd`. Where it cannot be mapped (an
    // empty stretch, a file of a kind that allows no mapping), error() says
    // why, and nothing is mapped.
    mapping(int fd, std::uint64_t begin, std::uint64_t end);
    mapping(const mapping&) = delete;
    mapping& operator=(const mapping&) = delete;
    ~mapping();

    int error() const { return error_; }
    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }

    // The bytes of the file from `offset` on, within the mapping, at most
    // `count`; to be read only inside looked_at().
    std::string_view bytes(std::uint64_t offset, std::size_t count) const;

private:
    std::uint64_t begin_;
    std::uint64_t end_;
    const char* pages_ = nullptr;  // from the page that holds `begin_`
    std::size_t length_ = 0;       // of the pages mapped
    std::size_t lead_ = 0;         // bytes before `begin_` on its page
    int error_ = 0;
};

namespace bus_guard {

// Where a SIGBUS during a look lands; null outside looks.
extern sigjmp_buf* landing;

// Makes SIGBUS land at `landing` during a look, and end the process as its
// default action does outside one. Once is enough; later calls do nothing.
void install();

}  // namespace bus_guard

// Runs `look`, which reads bytes of a mapping and holds nothing that must
// be destroyed. Returns false, with `look` stopped where it was, where a
// page it read lay beyond the file's end.
template <typename Look>
bool looked_at(Look&& look) {
    bus_guard::install();
    sigjmp_buf here;
    sigjmp_buf* const outer = bus_guard::landing;
    if (sigsetjmp(here, 1) != 0) {
        bus_guard::landing = outer;
        return false;
    }
    bus_guard::landing = &here;
    look();
    bus_guard::landing = outer;
    return true;
}

}  // namespace launcher
