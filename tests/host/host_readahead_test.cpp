// The host's read-ahead seen from inside one process: on a channel's reading
// end (4, 6, 8, 10, 12) the library still gets every byte once and in order,
// through any number of refills, while the channel itself is emptied ahead of
// it; any other descriptor keeps what the reader has not asked for.
//
// The host's buffers live as long as the process, so every test here reads a
// channel descriptor to its end: nothing stale is left for the next test.
#include <tul/host.h>
#include <tul/libc.h>

#include <gtest/gtest.h>

#include "placed_pipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The code under test reads the placed end; the test writes the other.
struct placed_pipe : support::placed_pipe {
    explicit placed_pipe(int fd) : support::placed_pipe(fd, end::read) {}
};

std::string read_line(int fd, int& result) {
    char buf[1024];
    std::memset(buf, 0, sizeof buf);
    result = tul::read_until(fd, buf, 1023, '\n');
    return std::string(buf, result > 0 ? static_cast<size_t>(result) : std::strlen(buf));
}

struct fd_case {
    int fd;
    bool read_ahead;
};

void PrintTo(const fd_case& c, std::ostream* os) { *os << "descriptor " << c.fd; }

class Placement : public testing::TestWithParam<fd_case> {};

TEST_P(Placement, OnlyAChannelsReadingEndIsEmptiedAheadOfTheReader) {
    const fd_case c = GetParam();
    placed_pipe p(c.fd);
    p.write("first\nsecond\n");
    int result = 0;
    EXPECT_EQ(read_line(c.fd, result), "first");
    EXPECT_EQ(result, 5);
    if (c.read_ahead) {
        EXPECT_EQ(p.drain(), "") << "the host holds the rest";
    } else {
        EXPECT_EQ(p.drain(), "second\n") << "the next reader's bytes stay";
        p.write("second\n");
    }
    // Either way the program's next read goes on where the last one stopped.
    EXPECT_EQ(read_line(c.fd, result), "second");
    p.close_other();
    read_line(c.fd, result);
    EXPECT_EQ(result, -1);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, Placement,
                         testing::Values(fd_case{4, true}, fd_case{8, true}, fd_case{12, true},
                                         fd_case{3, false}, fd_case{9, false}, fd_case{13, false},
                                         fd_case{20, false}),
                         [](const testing::TestParamInfo<fd_case>& info) {
                             return "fd" + std::to_string(info.param.fd);
                         });

TEST(ReadAhead, HandsOutEveryByteOfAChannelOnceAndInOrderThroughManyRefills) {
    constexpr int CHANNEL = 10;
    // A descriptor pair, then far more lines than one buffer holds, written
    // in pieces of every size while the reader runs.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.') + "\n";
    const std::string overlong(1500, 'y');
    const std::string stream = std::string("\x07\x00\x00\x00\x0a\x00\x00\x00", 8) + text + overlong + "\nlast\n";
    placed_pipe p(CHANNEL);
    std::thread writer([&] {
        size_t at = 0, piece = 1;
        while (at < stream.size()) {
            const size_t n = std::min(piece, stream.size() - at);
            ASSERT_EQ(::write(p.other_end(), stream.data() + at, n), static_cast<ssize_t>(n));
            at += n;
            piece = piece * 3 % 70001 + 1;
        }
        p.close_other();
    });

    std::int32_t pair[2] = {};
    EXPECT_EQ(tul::receive_all(CHANNEL, &pair[0], 4), 4u);
    EXPECT_EQ(tul::receive_all(CHANNEL, &pair[1], 4), 4u);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 10);
    std::string got;
    int result = 0;
    for (;;) {
        const std::string line = read_line(CHANNEL, result);
        if (result < 0) break;
        got += line + "\n";
    }
    EXPECT_EQ(got, text);
    // The overlong line failed after 1023 bytes and one more; its rest is next.
    EXPECT_EQ(read_line(CHANNEL, result), std::string(1500 - 1024, 'y'));
    EXPECT_EQ(read_line(CHANNEL, result), "last");
    char byte = 0;
    tul::size_t count = 9;
    EXPECT_EQ(tul::receive(CHANNEL, &byte, 1, &count), 0);
    EXPECT_EQ(count, 0u) << "the end of the stream, once everything was handed out";
    writer.join();
}

TEST(ReadAhead, ReportsAReadErrorOnAChannelAsTheHostsErrorNumber) {
    constexpr int CHANNEL = 6;
    const int saved = ::fcntl(CHANNEL, F_DUPFD_CLOEXEC, 100);
    ::close(CHANNEL);
    char byte = 0;
    tul::size_t count = 9;
    EXPECT_EQ(tul::receive(CHANNEL, &byte, 1, &count), EBADF);
    EXPECT_EQ(count, 9u);
    if (saved >= 0) ::dup2(saved, CHANNEL), ::close(saved);
}

// fdwait and receive agree: a channel end whose bytes the host already holds
// is readable at once, with any time-out, even though the pipe itself is
// empty; the other descriptors watched are reported as the platform sees
// them.
struct wait_case {
    const char* name;
    bool other_has_bytes;   // the plain pipe watched beside the channel end
    tul::timeval timeout;   // long ones are never waited: a byte is held
};

void PrintTo(const wait_case& c, std::ostream* os) { *os << c.name; }

class FdwaitWithHeldBytes : public testing::TestWithParam<wait_case> {};

bool is_set(const tul::fdset& s, int fd) { return ((s.bits[fd / 32] >> (fd % 32)) & 1u) != 0; }

void set_bit(tul::fdset& s, int fd) { s.bits[fd / 32] |= 1u << (fd % 32); }

TEST_P(FdwaitWithHeldBytes, ReportsAChannelEndWithHeldBytesReadyAtOnce) {
    const wait_case& c = GetParam();
    constexpr int CHANNEL = 12;
    placed_pipe channel(CHANNEL);
    placed_pipe other(20);
    channel.write("ab\n");
    if (c.other_has_bytes) other.write("z");
    char byte = 0;
    tul::size_t count = 0;
    ASSERT_EQ(tul::receive(CHANNEL, &byte, 1, &count), 0);
    ASSERT_EQ(byte, 'a');
    ASSERT_EQ(channel.drain(), "") << "the host holds the rest";

    tul::fdset rd{};
    set_bit(rd, CHANNEL);
    set_bit(rd, 20);
    int ready = -1;
    EXPECT_EQ(tul::fdwait(21, &rd, nullptr, &c.timeout, &ready), 0);
    EXPECT_TRUE(is_set(rd, CHANNEL));
    EXPECT_EQ(is_set(rd, 20), c.other_has_bytes);
    EXPECT_EQ(ready, c.other_has_bytes ? 2 : 1);

    // Once the held bytes are handed out, the platform decides again.
    int result = 0;
    EXPECT_EQ(read_line(CHANNEL, result), "b");
    tul::fdset again{};
    set_bit(again, CHANNEL);
    const tul::timeval now{0, 0};
    EXPECT_EQ(tul::fdwait(CHANNEL + 1, &again, nullptr, &now, &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(is_set(again, CHANNEL));
    channel.close_other();
    read_line(CHANNEL, result);
    EXPECT_EQ(result, -1);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, FdwaitWithHeldBytes,
                         testing::Values(wait_case{"ZeroTimeOut", false, {0, 0}},
                                         wait_case{"ZeroTimeOutOtherReady", true, {0, 0}},
                                         wait_case{"LongTimeOut", false, {60, 0}},
                                         wait_case{"LongTimeOutOtherReady", true, {60, 0}}),
                         [](const testing::TestParamInfo<wait_case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// fdwait on one descriptor with a zero time-out: whether it counts as readable.
bool ready_now(int fd) {
    tul::fdset rd{};
    rd.bits[fd / 32] = 1u << (fd % 32);
    tul::timeval now{0, 0};
    int ready = -1;
    EXPECT_EQ(tul::fdwait(fd + 1, &rd, nullptr, &now, &ready), 0);
    EXPECT_EQ(ready == 1, (rd.bits[fd / 32] >> (fd % 32) & 1u) != 0);
    return ready == 1;
}

TEST(ReadAhead, FdwaitCountsAChannelWithBytesReadAheadAsReadable) {
    constexpr int CHANNEL = 6;
    placed_pipe p(CHANNEL);
    EXPECT_FALSE(ready_now(CHANNEL)) << "nothing written yet";
    p.write("first\nsecond\n");
    int result = 0;
    EXPECT_EQ(read_line(CHANNEL, result), "first");
    ASSERT_EQ(p.drain(), "");
    EXPECT_TRUE(ready_now(CHANNEL)) << "the second line waits in the host's buffer";
    EXPECT_EQ(read_line(CHANNEL, result), "second");
    EXPECT_FALSE(ready_now(CHANNEL)) << "buffer and pipe are empty";
    p.close_other();
    read_line(CHANNEL, result);
    EXPECT_EQ(result, -1);
}

}  // namespace
