// A pipe with one end placed at a chosen descriptor of the test process
// itself, for tests that drive the host layer from inside: the code under
// test reads or writes the placed end; the test keeps the other end, at 100
// or above. Whatever was open at the chosen number comes back afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

class placed_pipe {
public:
    enum class end { read, write };

    // Places the `placed` end of a fresh pipe at `fd`.
    placed_pipe(int fd, end placed);
    ~placed_pipe();
    placed_pipe(const placed_pipe&) = delete;
    placed_pipe& operator=(const placed_pipe&) = delete;

    // The test's end; -1 once closed.
    int other_end() const { return other_; }
    void close_other();

    // Writes all of `bytes` into the pipe through the test's end (when the
    // placed end is the reading one).
    void write(std::string_view bytes) const;

    // Takes out, without waiting, what the pipe holds now: what a reader of
    // the pipe beside the code under test would find.
    std::string drain() const;

    // Takes out what comes within 10 seconds, until `count` bytes have come
    // or the writers are gone.
    std::string await(std::size_t count) const;

private:
    int reading_end() const { return placed_ == end::read ? fd_ : other_; }

    int fd_;
    end placed_;
    int saved_ = -1;  // what was open at fd_, moved high; -1: nothing
    int other_ = -1;
};

}  // namespace support
