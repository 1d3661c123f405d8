// Descriptor I/O on real pipes: what a routine takes, what it leaves for the
// next reader, and how it ends the process when the host fails it.
#include <tul/libc.h>

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Descriptors from here up are read exactly as asked. The host reads ahead on
// the channels' reading ends (4 to 12), which only their own service ever
// reads; a test pipe that landed there would lose its leftovers to that.
constexpr int SHARED_FD_FLOOR = 20;

// A pipe holding `bytes`, its writing end closed when `end` is set. It
// stands for a shared descriptor, so its reading end sits above the channels.
struct filled_pipe {
    int read_end = -1, write_end = -1;
    filled_pipe(const std::string& bytes, bool end) {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        read_end = ::fcntl(p[0], F_DUPFD, SHARED_FD_FLOOR);
        ::close(p[0]);
        write_end = p[1];
        EXPECT_EQ(::write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (end) ::close(write_end), write_end = -1;
    }
    ~filled_pipe() {
        ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
    std::string rest() {
        if (write_end >= 0) ::close(write_end), write_end = -1;
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = ::read(read_end, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

struct read_case {
    std::string input;
    unsigned int size;
    int result;
    std::string stored;
    std::string left;  // what the next reader finds
};

TEST(ReadUntil, StoresUpToTheLimitAndLeavesEverythingAfterItsLastByte) {
    const read_case cases[] = {
        {"\nrest", 10, 0, "", "rest"},
        {"0123456789\nnext\n", 10, 10, "0123456789", "next\n"},
        {"0123456789AB\nnext", 10, -1, "0123456789", "B\nnext"},  // the 11th byte is dropped
        {"abc", 10, -1, "abc", ""},                                // end of input, no delimiter
        {"\n", 0, 0, "", ""},
        {"x\n", 0, -1, "", "\n"},
        {std::string("a\0b\n", 4), 10, 3, std::string("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        filled_pipe p(c.input, true);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(tul::read_until(p.read_end, buf, c.size, '\n'), c.result) << c.input;
        EXPECT_EQ(std::string(buf, c.stored.size()), c.stored) << c.input;
        EXPECT_EQ(buf[c.stored.size()], '#') << "nothing written after the stored bytes: " << c.input;
        EXPECT_EQ(p.rest(), c.left) << c.input;
    }
}

TEST(ReadUntil, GivesMinusOneAgainAfterTheEndAndOnABadDescriptor) {
    filled_pipe p("abc", true);
    char buf[8] = {};
    EXPECT_EQ(tul::read_until(p.read_end, buf, 8, '\n'), -1);
    EXPECT_EQ(tul::read_until(p.read_end, buf, 8, '\n'), -1);
    EXPECT_EQ(tul::read_until(999, buf, 8, '\n'), -1);
}

TEST(ReadUntil, HandsTheRestOfALineToTheNextCall) {
    filled_pipe p("0123456789AB\n", true);
    char buf[16] = {};
    EXPECT_EQ(tul::read_until(p.read_end, buf, 10, '\n'), -1);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(tul::read_until(p.read_end, buf, 10, '\n'), 1);
    EXPECT_STREQ(buf, "B");
}

TEST(ReceiveAll, ReadsExactlyTheCountAndLeavesTheRest) {
    filled_pipe p(std::string("\x07\x00\x00\x00\x08\x00\x00\x00tail", 12), true);
    int fds[2] = {};
    EXPECT_EQ(tul::receive_all(p.read_end, &fds[0], 4), 4u);
    EXPECT_EQ(tul::receive_all(p.read_end, &fds[1], 4), 4u);
    EXPECT_EQ(fds[0], 7);
    EXPECT_EQ(fds[1], 8);
    EXPECT_EQ(tul::receive_all(p.read_end, nullptr, 0), 0u);
    EXPECT_EQ(p.rest(), "tail");
}

TEST(ReceiveAllDeathTest, EndsWithFiveWhenTheInputEndsEarly) {
    EXPECT_EXIT(
        {
            filled_pipe p("ab", true);
            char buf[4];
            ::dup2(p.read_end, 5);
            tul::receive_all(5, buf, 4);
        },
        ::testing::ExitedWithCode(5), "^received nothing from 5: 0\nreceive failed\n$");
}

TEST(ReceiveAllDeathTest, EndsWithFourOnAHostError) {
    EXPECT_EXIT(
        {
            char buf[4];
            tul::receive_all(77, buf, 4);
        },
        ::testing::ExitedWithCode(4), "^got error reading from 77: 9\nreceive failed \\(got err\\)\n$");
}

TEST(TransmitAll, WritesEverythingInOrderThroughAPipe) {
    std::string big;
    for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(tul::transmit_all(p[1], big.data(), big.size()), 1);
    EXPECT_EQ(tul::transmit_all(p[1], nullptr, 0), 1);
    EXPECT_EQ(tul::transmit_str(p[1], "end"), 1);
    EXPECT_EQ(tul::transmit_str(p[1], ""), 1);
    EXPECT_EQ(tul::transmit_str(p[1], nullptr), 1);
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(got, big + "end");
}

TEST(TransmitAllDeathTest, EndsWithThreeWhenTheReaderIsGone) {
    EXPECT_EXIT(
        {
            int p[2];
            if (::pipe(p) != 0) ::_exit(99);
            ::close(p[0]);
            ::dup2(p[1], 9);
            tul::transmit_str(9, "line\n");
        },
        ::testing::ExitedWithCode(3), "^tried writing to 9\ntransmit failed\n$");
}

TEST(ErrDeathTest, WritesItsMessageUnchangedAndEndsWithItsStatus) {
    EXPECT_EXIT(tul::err(2, "100% %s %u\n"), ::testing::ExitedWithCode(2), "^100% %s %u\n$");
}

TEST(ErrDeathTest, StillEndsWithItsStatusWhenItsOwnWriteFails) {
    EXPECT_EXIT(
        {
            ::close(2);
            tul::err(4, "nowhere to go\n");
        },
        ::testing::ExitedWithCode(4), "");
}

TEST(Sleep, HoldsTheProcessAtLeastTheGivenSeconds) {
    const auto start = std::chrono::steady_clock::now();
    tul::sleep(1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
