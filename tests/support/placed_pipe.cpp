/*
 * Puts one end of a pipe over a descriptor number and keeps the other for the test. The
 * constructor copies what the number held before dup2 replaces it, and the destructor puts that
 * copy back. Reads go to whichever end is the reading one, even the placed one.
 */
#include "placed_pipe.h"

#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace support {

placed_pipe::placed_pipe(int fd, end placed) : fd_(fd), placed_(placed) {
    saved_ = ::fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);  // -1 when nothing was open there
    // Both ends out of the way first: the pipe may have been given `fd` itself.
    const pipe_ends p = high_pipe();
    const int to_place = placed == end::read ? p.read : p.write;
    other_ = placed == end::read ? p.write : p.read;
    if (::dup2(to_place, fd) != fd) throw std::runtime_error("dup2 failed");
    ::close(to_place);
}

placed_pipe::~placed_pipe() {
    close_other();
    if (saved_ >= 0) {
        ::dup2(saved_, fd_);
        ::close(saved_);
    } else {
        ::close(fd_);
    }
}

void placed_pipe::close_other() {
    if (other_ >= 0) ::close(other_);
    // Lets the destructor call this again without closing a number reused since.
    other_ = -1;
}

void placed_pipe::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(other_, bytes.data(), bytes.size());
        if (n <= 0) throw std::runtime_error("write into a placed pipe failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string placed_pipe::drain() const {
    std::string s;
    const int fd = reading_end();
    // O_NONBLOCK belongs to the open file description, so copies of this end share it until the
    // old flags return.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::fcntl(fd, F_SETFL, flags);
    return s;
}

std::string placed_pipe::await(std::size_t count) const {
    std::string s;
    // Can overshoot: with count 3 and 10 bytes waiting, one read returns all 10.
    while (s.size() < count) {
        pollfd p{reading_end(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

}  // namespace support
