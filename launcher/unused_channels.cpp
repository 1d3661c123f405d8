/*
 * Reads and discards what arrives on the channels whose service was not started. The constructor
 * takes over their descriptors, fill() offers them to poll, and serve() reads from those that poll
 * has marked.
 */
#include "unused_channels.h"

#include "message.h"
#include "system.h"

#include <cerrno>

namespace launcher {
namespace {

// A stop message is nine bytes; one read takes it, and anything more.
constexpr std::size_t READ_SIZE = 512;

}  // namespace

unused_channels::unused_channels(channels& c, const program_set& started) {
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        readers_[i] = -1;
        if (started[program_of(i)]) continue;
        readers_[i] = c[i].read;
        c[i].read = -1;
        if (int e = sys::set_nonblocking(readers_[i])) fail("cannot set up a channel", e);
    }
}

unused_channels::~unused_channels() {
    for (int fd : readers_)
        if (fd >= 0) sys::close_fd(fd);
}

void unused_channels::fill(pollfd* fds) {
    // poll skips a negative descriptor and clears its revents, so slot i can stand for channel i
    // throughout.
    for (int i = 0; i < CHANNEL_COUNT; ++i) fds[i] = {readers_[i], POLLIN, 0};
}

void unused_channels::serve(const pollfd* fds) {
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        if (fds[i].revents == 0) continue;
        char buf[READ_SIZE];
        std::size_t got = 0;
        const int e = sys::read_some(readers_[i], buf, sizeof buf, got);
        if (e == EAGAIN) continue;
        if (e != 0) fail("cannot read a control channel", e);
        // Success with no bytes means the end of the channel; left open, it would wake poll again
        // and again.
        if (got > 0) continue;
        sys::close_fd(readers_[i]);
        readers_[i] = -1;
    }
}

}  // namespace launcher
