/*
 * Maps a stretch of a file for reading and catches the SIGBUS that reading it may raise. The
 * constructor records either the pages or an error, bytes() cuts views out of them, and the
 * destructor unmaps them. `landing` links the handler to the look in progress.
 */
#include "platform/mapping.h"

#include "platform/system.h"

#include <csignal>
#include <cerrno>

namespace launcher {

mapping::mapping(int fd, std::uint64_t begin, std::uint64_t end) : begin_(begin), end_(end) {
    if (end <= begin) {
        error_ = EINVAL;
        return;
    }
    const std::uint64_t page = sys::page_size();
    // mmap needs a page-aligned offset: with pages of 4096 bytes, `begin` 5000 gives `first` 4096
    // and `lead_` 904.
    const std::uint64_t first = begin / page * page;
    lead_ = static_cast<std::size_t>(begin - first);
    length_ = static_cast<std::size_t>(end - first);
    if (const int e = sys::map_for_reading(fd, first, length_, pages_)) {
        error_ = e;
        pages_ = nullptr;
        length_ = 0;
    }
}

mapping::~mapping() {
    if (pages_ != nullptr) sys::unmap(pages_, length_);
}

std::string_view mapping::bytes(std::uint64_t offset, std::size_t count) const {
    if (pages_ == nullptr || offset < begin_ || offset >= end_) return {};
    const std::uint64_t left = end_ - offset;
    return {pages_ + lead_ + (offset - begin_), count < left ? count : static_cast<std::size_t>(left)};
}

namespace bus_guard {

sigjmp_buf* landing = nullptr;

namespace {

void land(int signal) {
    // The jump restores the mask that looked_at saved, which unblocks SIGBUS for the next look.
    if (landing != nullptr) siglongjmp(*landing, 1);
    // Not inside a look: the fault is no shrunk file's, and ends the process.
    sys::default_action(signal);
    // SIGBUS is blocked while its handler runs, so this one stays pending and strikes when land
    // returns.
    sys::raise_signal(signal);
}

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    installed = sys::catch_signal(SIGBUS, land) == 0;
}

}  // namespace bus_guard

}  // namespace launcher
