// The host calls over Linux: errors as numbers, never signals; memory as the
// allocator needs it; formatted output whole and exact.
#include <tul/host.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exercises the host calls directly in the test's own process: sending, receiving, waiting,
// mapping memory and formatted output. The tests that need a descriptor use a pipe whose ends are
// set to -1 once closed, so that the destructor does not close a number that may by then belong to
// something else. Draining closes the writing end first, since the read loop would otherwise wait
// for an end of input that never comes. Nothing reads while a test writes, so a text has to fit
// into the pipe.
struct test_pipe {
    int read_end = -1, write_end = -1;
    test_pipe() {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        read_end = p[0];
        write_end = p[1];
    }
    ~test_pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
    void close_write() { ::close(write_end), write_end = -1; }
    void close_read() { ::close(read_end), read_end = -1; }
    std::string drain() {
        close_write();
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(read_end, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

TEST(Transmit, ReportsAPipeWithoutReadersAsAnErrorNumberNotASignal) {
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    // The null new action above only asks for the current setting. With the default one, the
    // transmit below would end this whole test program instead of returning EPIPE.
    EXPECT_EQ(sa.sa_handler, SIG_IGN) << "the host switches SIGPIPE off before main";
    test_pipe p;
    p.close_read();
    tul::size_t sent = 99;
    EXPECT_EQ(tul::transmit(p.write_end, "x", 1, &sent), EPIPE);
}

TEST(Transmit, ReportsABadDescriptorAsAnErrorNumber) {
    tul::size_t sent = 0;
    EXPECT_EQ(tul::transmit(999, "x", 1, &sent), EBADF);
    // -1 stands for "no descriptor" inside the host: it must not be taken
    // for one whose output is held.
    EXPECT_EQ(tul::transmit(-1, "x", 1, &sent), EBADF);
}

TEST(Receive, GivesOneByteThenZeroAtTheEndOfInput) {
    test_pipe p;
    ASSERT_EQ(::write(p.write_end, "a", 1), 1);
    p.close_write();
    char c = 0;
    tul::size_t got = 7;
    EXPECT_EQ(tul::receive(p.read_end, &c, 1, &got), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'a');
    // The end of input is a success with a count of 0, not an error, so a caller has to look at
    // both. The count still holds 1 from the call before, which shows that receive writes the 0.
    EXPECT_EQ(tul::receive(p.read_end, &c, 1, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tul::receive(999, &c, 1, &got), EBADF);
}

TEST(Receive, WaitsForAByteEvenOnANonBlockingDescriptor) {
    test_pipe p;
    ::fcntl(p.read_end, F_SETFL, O_NONBLOCK);
    // This process keeps its own writing end open, so until the child writes, the empty pipe means
    // "nothing yet" and not the end of input.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::usleep(50000);
        ::_exit(::write(p.write_end, "z", 1) == 1 ? 0 : 1);
    }
    char c = 0;
    tul::size_t got = 0;
    EXPECT_EQ(tul::receive(p.read_end, &c, 1, &got), 0);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'z');
}

// Does nothing, but has to exist: SIGALRM's default action would end the process, and an ignored
// signal would not interrupt the wait.
void on_alarm(int) {}

TEST(Fdwait, WithNoDescriptorsWaitsTheWholeTimeOutAcrossASignal) {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &sa, nullptr);
    itimerval it{};
    it.it_value.tv_usec = 100000;  // interrupt the wait after 0.1 s
    ::setitimer(ITIMER_REAL, &it, nullptr);
    const auto start = std::chrono::steady_clock::now();
    tul::timeval tv{1, 0};
    EXPECT_EQ(tul::fdwait(0, nullptr, nullptr, &tv, nullptr), 0);
    // A wait given up at the signal would last about 0.1 s. Only the lower bound is checked, as a
    // busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(Fdwait, RefusesToWaitForEverOnNothingAndReportsAReadyDescriptor) {
    EXPECT_EQ(tul::fdwait(0, nullptr, nullptr, nullptr, nullptr), EINVAL);
    // One more than the largest valid microsecond part, 999999.
    tul::timeval bad{0, 1000000};
    EXPECT_EQ(tul::fdwait(0, nullptr, nullptr, &bad, nullptr), EINVAL);

    test_pipe p;
    ASSERT_EQ(::write(p.write_end, "a", 1), 1);
    tul::fdset rd{};
    // Each word holds 32 descriptors: number 35, for example, is bit 3 of word 1.
    rd.bits[p.read_end / 32] = 1u << (p.read_end % 32);
    tul::timeval tv{5, 0};
    int ready = -1;
    // The first argument is the highest watched descriptor plus one, as for select.
    EXPECT_EQ(tul::fdwait(p.read_end + 1, &rd, nullptr, &tv, &ready), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_NE(rd.bits[p.read_end / 32] & (1u << (p.read_end % 32)), 0u);
}

TEST(Allocate, GivesZeroedPageAlignedMemoryAndTakesItBack) {
    void* addr = nullptr;
    ASSERT_EQ(tul::allocate(3 * 4096, 0, &addr), 0);
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(addr) % 4096, 0u);
    const auto* bytes = static_cast<const unsigned char*>(addr);
    for (int i = 0; i < 3 * 4096; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(tul::deallocate(addr, 3 * 4096), 0);
}

TEST(Allocate, RefusesWhatItCannotHonourWithANonzeroResult) {
    void* addr = nullptr;
    EXPECT_NE(tul::allocate(0, 0, &addr), 0);
    EXPECT_NE(tul::allocate(100, 0, &addr), 0);
    EXPECT_NE(tul::allocate(4096, 1, &addr), 0);
    // This size is a whole number of pages, so unlike the 100 above it is not refused for its
    // alignment.
    EXPECT_NE(tul::allocate(0xFFFFF000u, 0, &addr), 0);  // more than a 32-bit process can map
    EXPECT_NE(tul::deallocate(reinterpret_cast<void*>(4097), 4096), 0);
    EXPECT_NE(tul::deallocate(nullptr, 4096), 0);
}

// The call is a plain function pointer, so the lambdas in the table cannot capture anything; each
// gets the descriptor to write to.
struct printf_case {
    std::string expected;
    void (*call)(int fd);
};

std::string formatted(void (*call)(int)) {
    test_pipe p;
    call(p.write_end);
    return p.drain();
}

TEST(Printf, WritesEachConversionExactly) {
    // The same bits print differently by conversion: -1 under %u is 2^32 - 1. INT_MIN is the edge
    // case of %d, as its positive counterpart does not fit in an int. An unknown conversion and a
    // lone % at the end come out as they stand, and a null string as (null).
    const printf_case cases[] = {
        {"4294967295", [](int fd) { tul::printf(fd, "%u", -1); }},
        {"0 7 -7", [](int fd) { tul::printf(fd, "%u %d %d", 0, 7, -7); }},
        {"-2147483648 2147483647",
         [](int fd) { tul::printf(fd, "%d %d", INT_MIN, INT_MAX); }},
        {"Setting lacks to read from 8 and write to 1 (via 7)\n",
         [](int fd) {
             tul::printf(fd, "Setting %s to read from %u and write to %u (via %u)\n", "lacks", 8, 1, 7);
         }},
        {"100% sure %x and %", [](int fd) { tul::printf(fd, "100%% sure %x and %"); }},
        {"[(null)]", [](int fd) { tul::printf(fd, "[%s]", static_cast<const char*>(nullptr)); }},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.call), c.expected);
}

TEST(Printf, WritesATextLongerThanItsBufferWholeAndInOrder) {
    std::string big;
    for (int i = 0; i < 10000; ++i) big += static_cast<char>('a' + i % 26);
    test_pipe p;  // holds 64 KiB, more than this text
    // Two texts of 10000 bytes and three single characters make 20003 bytes, which is also the
    // result expected below.
    const int n = tul::printf(p.write_end, "<%s|%s>", big.c_str(), big.c_str());
    const std::string got = p.drain();
    EXPECT_EQ(got, "<" + big + "|" + big + ">");
    EXPECT_EQ(n, static_cast<int>(got.size()));
}

TEST(Printf, ReportsAFailedWriteWithoutEndingTheProcess) {
    test_pipe p;
    p.close_read();
    // Unlike transmit, printf returns -1 and not the error number, because its other results are
    // byte counts.
    EXPECT_EQ(tul::printf(p.write_end, "lost %s\n", "line"), -1);
}

}  // namespace
