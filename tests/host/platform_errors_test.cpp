// What the host calls make of a failed platform call, with the failures made
// beneath the host layer (the platform-fault library stands in for the C
// library's calls in this test program): a signal's EINTR, and EAGAIN, are
// hidden, the call being made again; any other error number is the one the
// host call returns, at once, with nothing read, written or lost.
#include <tul/host.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform_faults.h"

namespace {

using platform_faults::call;

// A pipe holding "ab"; its reading end is placed at `fd` when that is given
// (a channel end that the host reads ahead), else left where it was made.
class filled_pipe {
public:
    explicit filled_pipe(int fd = -1) {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        read_end_ = p[0];
        write_end_ = p[1];
        if (fd >= 0) {
            saved_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
            const int high = ::fcntl(read_end_, F_DUPFD_CLOEXEC, 200);
            ::close(read_end_);
            EXPECT_EQ(::dup2(high, fd), fd);
            ::close(high);
            read_end_ = fd;
        }
        EXPECT_EQ(::write(write_end_, "ab", 2), 2);
    }
    ~filled_pipe() {
        ::close(write_end_);
        ::close(read_end_);
        if (saved_ >= 0) {
            ::dup2(saved_, read_end_);
            ::close(saved_);
        }
    }
    filled_pipe(const filled_pipe&) = delete;
    filled_pipe& operator=(const filled_pipe&) = delete;

    int read_end() const { return read_end_; }
    int write_end() const { return write_end_; }

    // Everything receive still hands out, to the end of the stream: the
    // host's buffer of a channel end must be empty when the test is over.
    std::string rest() {
        ::close(write_end_);
        write_end_ = -1;
        std::string s;
        char c = 0;
        tul::size_t got = 0;
        while (tul::receive(read_end_, &c, 1, &got) == 0 && got == 1) s += c;
        return s;
    }

private:
    int read_end_ = -1;
    int write_end_ = -1;
    int saved_ = -1;
};

constexpr int CHANNEL_END = 6;

struct receive_case {
    const char* name;
    int fd;  // where the pipe's reading end goes; -1: where it was made
    platform_faults::plan plan;
    int result;                // of the receive made under the plan
    std::string received;      // what that receive handed out
    unsigned long reads;       // read calls it made
    unsigned long polls;       // poll calls it made
};

void PrintTo(const receive_case& c, std::ostream* os) { *os << c.name; }

class ReceiveUnderPlatformFailure : public testing::TestWithParam<receive_case> {};

TEST_P(ReceiveUnderPlatformFailure, ReturnsTheFirstErrorOrHidesASignalAndLosesNothing) {
    const receive_case& c = GetParam();
    filled_pipe p(c.fd);
    const unsigned long reads = platform_faults::count(call::read);
    const unsigned long polls = platform_faults::count(call::poll);
    platform_faults::set(c.plan);
    char buf[2] = {};
    tul::size_t got = 0;
    const int result = tul::receive(p.read_end(), buf, 1, &got);
    platform_faults::set({});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(buf, result == 0 ? got : 0), c.received);
    EXPECT_EQ(platform_faults::count(call::read) - reads, c.reads);
    EXPECT_EQ(platform_faults::count(call::poll) - polls, c.polls);
    // Nothing was lost: every byte is still there, after what was received.
    EXPECT_EQ(c.received + p.rest(), "ab");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveUnderPlatformFailure,
    testing::Values(
        receive_case{"PlainDescriptorFailedRead", -1, {call::read, 1, false, EIO}, EIO, "", 1, 0},
        receive_case{"PlainDescriptorLastingFailure", -1, {call::read, 1, true, EIO}, EIO, "", 1, 0},
        receive_case{"PlainDescriptorSignal", -1, {call::read, 1, false, EINTR}, 0, "a", 2, 0},
        receive_case{"PlainDescriptorAgain", -1, {call::read, 1, false, EAGAIN}, 0, "a", 2, 1},
        receive_case{"ChannelEndFailedRefill", CHANNEL_END, {call::read, 1, false, EIO}, EIO, "", 1, 0},
        receive_case{"ChannelEndSignal", CHANNEL_END, {call::read, 1, false, EINTR}, 0, "a", 2, 0},
        receive_case{"ChannelEndAgain", CHANNEL_END, {call::read, 1, false, EAGAIN}, 0, "a", 2, 1}),
    [](const testing::TestParamInfo<receive_case>& info) { return std::string(info.param.name); });

// A descriptor someone set non-blocking and nothing in it: the platform's
// EAGAIN sends the host to wait in poll, and when that wait fails, its error
// is the receive's.
TEST(ReceiveUnderPlatformFailure, ReportsTheErrorOfTheWaitAfterEagain) {
    int empty[2];
    ASSERT_EQ(::pipe2(empty, O_CLOEXEC | O_NONBLOCK), 0);
    const unsigned long reads = platform_faults::count(call::read);
    const unsigned long polls = platform_faults::count(call::poll);
    platform_faults::set({call::poll, 1, false, ENOMEM});
    char c = 0;
    tul::size_t got = 0;
    EXPECT_EQ(tul::receive(empty[0], &c, 1, &got), ENOMEM);
    platform_faults::set({});
    EXPECT_EQ(platform_faults::count(call::read) - reads, 1u);
    EXPECT_EQ(platform_faults::count(call::poll) - polls, 1u);
    ::close(empty[0]);
    ::close(empty[1]);
}

struct call_case {
    const char* name;
    platform_faults::plan plan;
    int result;
    unsigned long calls;  // of the planned kind
    std::function<int()> host_call;
};

void PrintTo(const call_case& c, std::ostream* os) { *os << c.name; }

class HostCallUnderPlatformFailure : public testing::TestWithParam<call_case> {};

TEST_P(HostCallUnderPlatformFailure, ReturnsTheFirstErrorOrHidesASignal) {
    const call_case& c = GetParam();
    const unsigned long before = platform_faults::count(c.plan.kind);
    platform_faults::set(c.plan);
    const int result = c.host_call();
    platform_faults::set({});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(platform_faults::count(c.plan.kind) - before, c.calls);
}

// A write of "x" into a fresh pipe; 0 only when the byte is in the pipe.
int transmit_one() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    tul::size_t sent = 0;
    int result = tul::transmit(p[1], "x", 1, &sent);
    char c = 0;
    if (result == 0 && (sent != 1 || ::read(p[0], &c, 1) != 1 || c != 'x')) result = -1;
    ::close(p[0]);
    ::close(p[1]);
    return result;
}

int wait_a_moment() {
    const tul::timeval tv{0, 1000};
    int ready = -1;
    const int result = tul::fdwait(0, nullptr, nullptr, &tv, &ready);
    return result == 0 && ready != 0 ? -1 : result;
}

int wait_on_a_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    tul::fdset rd{};
    rd.bits[p[0] / 32] = 1u << (p[0] % 32);
    const tul::timeval tv{0, 1000};
    int ready = -1;
    const int result = tul::fdwait(p[0] + 1, &rd, nullptr, &tv, &ready);
    ::close(p[0]);
    ::close(p[1]);
    return result == 0 && ready != 0 ? -1 : result;
}

int allocate_and_give_back() {
    void* addr = nullptr;
    if (const int e = tul::allocate(4096, 0, &addr); e != 0) return e;
    return tul::deallocate(addr, 4096);
}

int printf_result() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -2;
    const int n = tul::printf(p[1], "%s\n", "text");
    ::close(p[0]);
    ::close(p[1]);
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCallUnderPlatformFailure,
    testing::Values(call_case{"TransmitFailedWrite", {call::write, 1, false, EIO}, EIO, 1, transmit_one},
                    call_case{"TransmitSignal", {call::write, 1, false, EINTR}, 0, 2, transmit_one},
                    call_case{"TransmitAgain", {call::write, 1, false, EAGAIN}, 0, 2, transmit_one},
                    call_case{"FdwaitSleepFails", {call::nanosleep, 1, false, EFAULT}, EFAULT, 1, wait_a_moment},
                    call_case{"FdwaitSleepSignal", {call::nanosleep, 1, false, EINTR}, 0, 2, wait_a_moment},
                    call_case{"FdwaitSelectFails", {call::select, 1, false, ENOMEM}, ENOMEM, 1, wait_on_a_pipe},
                    call_case{"FdwaitSelectSignal", {call::select, 1, false, EINTR}, 0, 2, wait_on_a_pipe},
                    call_case{"AllocateRefused", {call::mmap, 1, false, ENOMEM}, ENOMEM, 1, allocate_and_give_back},
                    call_case{"DeallocateRefused", {call::munmap, 1, false, EINVAL}, EINVAL, 1,
                              allocate_and_give_back},
                    call_case{"PrintfFailedWrite", {call::write, 1, false, EIO}, -1, 1, printf_result},
                    call_case{"PrintfSignal", {call::write, 1, false, EINTR}, 5, 2, printf_result}),
    [](const testing::TestParamInfo<call_case>& info) { return std::string(info.param.name); });

}  // namespace
