// The host holding back output on the one descriptor the launcher names,
// seen from inside one process. ctest starts this program with
// TUL_HOST_HOLD_OUTPUT=30, so the host holds what is written on 30 from
// before main; the tests put a pipe there and read its other end.
//
// What is held must leave before the program waits (for input that has not
// come, for a time-out, for its end) and never be lost or reordered; a write
// of held bytes that fails must reach the program as a failure.
#include <tul/host.h>

#include <gtest/gtest.h>

#include "placed_pipe.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr int HELD_FD = 30;
constexpr int PIPE_SIZE = 65536;

using support::placed_pipe;
constexpr auto WRITTEN_HERE = placed_pipe::end::write;
constexpr auto READ_HERE = placed_pipe::end::read;

int send(int fd, std::string_view text, size_t* sent = nullptr) {
    size_t n = 0;
    const int e = tul::transmit(fd, text.data(), text.size(), &n);
    if (sent != nullptr) *sent = n;
    return e;
}

int wait_ms(int ms) {
    const tul::timeval t{0, ms * 1000};
    return tul::fdwait(0, nullptr, nullptr, &t, nullptr);
}

class HeldOutput : public testing::Test {
protected:
    void SetUp() override {
        const char* value = std::getenv("TUL_HOST_HOLD_OUTPUT");
        ASSERT_TRUE(value != nullptr && std::string_view(value) == "30")
            << "run through ctest, which sets TUL_HOST_HOLD_OUTPUT=30";
    }
};

TEST_F(HeldOutput, IsReportedWrittenButLeavesOnlyWhenTheProgramWaits) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    size_t sent = 0;
    EXPECT_EQ(send(HELD_FD, "one\n", &sent), 0);
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(send(HELD_FD, "two\n"), 0);
    const tul::timeval now{0, 0};
    EXPECT_EQ(tul::fdwait(0, nullptr, nullptr, &now, nullptr), 0);
    EXPECT_EQ(out.drain(), "") << "asking without waiting lets nothing out";
    EXPECT_EQ(wait_ms(1), 0);
    EXPECT_EQ(out.drain(), "one\ntwo\n");
}

TEST_F(HeldOutput, APieceOfHalfAPipeOrMoreLeavesAtOnceAfterWhatIsHeld) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    const std::string just_under(PIPE_SIZE / 2 - 1, 'u');
    EXPECT_EQ(send(HELD_FD, just_under), 0);
    EXPECT_EQ(out.drain(), "") << "a piece under half a pipe is held";
    EXPECT_EQ(wait_ms(1), 0);
    EXPECT_TRUE(out.drain() == just_under);
    EXPECT_EQ(send(HELD_FD, "small\n"), 0);
    const std::string half(PIPE_SIZE / 2, 'h');
    size_t sent = 0;
    EXPECT_EQ(send(HELD_FD, half, &sent), 0);
    EXPECT_EQ(sent, half.size());
    EXPECT_TRUE(out.drain() == "small\n" + half) << "held bytes first, then the piece, and nothing waits";
}

TEST_F(HeldOutput, OtherDescriptorsAreWrittenAtOnce) {
    placed_pipe held(HELD_FD, WRITTEN_HERE);
    placed_pipe other(HELD_FD + 1, WRITTEN_HERE);
    EXPECT_EQ(send(HELD_FD, "held\n"), 0);
    EXPECT_EQ(send(HELD_FD + 1, "at once\n"), 0);
    EXPECT_EQ(other.drain(), "at once\n");
    EXPECT_EQ(held.drain(), "");
    wait_ms(1);
    EXPECT_EQ(held.drain(), "held\n");
}

// A read ahead (a channel's reading end) and a read of exactly the bytes
// asked for (any other descriptor) both let the held bytes out before they
// wait, and only then.
class HeldBeforeARead : public HeldOutput, public testing::WithParamInterface<int> {};

TEST_P(HeldBeforeARead, LeaveOnlyWhenTheReadWouldWait) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    placed_pipe in(GetParam(), READ_HERE);
    in.write("a");
    EXPECT_EQ(send(HELD_FD, "held\n"), 0);
    char c = 0;
    size_t got = 0;
    ASSERT_EQ(tul::receive(GetParam(), &c, 1, &got), 0);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(out.drain(), "") << "input was waiting: the output may wait too";

    std::thread reader([&] { tul::receive(GetParam(), &c, 1, &got); });
    EXPECT_EQ(out.await(5), "held\n") << "a read that waits lets the held bytes out first";
    in.write("b");
    reader.join();
    EXPECT_EQ(c, 'b');
}

INSTANTIATE_TEST_SUITE_P(Descriptors, HeldBeforeARead, testing::Values(4, 20),
                         [](const testing::TestParamInfo<int>& info) { return "fd" + std::to_string(info.param); });

TEST_F(HeldOutput, AFullBufferAndAWriteTooLargeToHoldKeepEveryByteInOrder) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    std::string expected;
    std::string got;
    std::thread reader([&] { got = out.await(3 * PIPE_SIZE); });
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = "piece " + std::to_string(i) + std::string(90, '.') + "\n";
        ASSERT_EQ(send(HELD_FD, piece), 0);
        expected += piece;
    }
    const std::string large(PIPE_SIZE + 1000, 'L');
    size_t sent = 0;
    ASSERT_EQ(send(HELD_FD, large, &sent), 0);
    expected += large.substr(0, sent);
    ASSERT_EQ(send(HELD_FD, "tail\n"), 0);
    expected += "tail\n";
    wait_ms(1);
    const std::string padding(3 * PIPE_SIZE - expected.size(), 'p');
    ASSERT_EQ(send(HELD_FD, padding), 0);
    expected += padding;
    wait_ms(1);
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes lost or out of order";
}

TEST_F(HeldOutput, AFailedWriteBeforeAWaitIsReportedOnceByTheNextTransmit) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    out.close_other();  // nobody reads: every write fails with EPIPE
    EXPECT_EQ(send(HELD_FD, "lost\n"), 0);
    EXPECT_EQ(wait_ms(1), 0);
    EXPECT_EQ(send(HELD_FD, "next\n"), EPIPE);
    EXPECT_EQ(send(HELD_FD, "held again\n"), 0) << "reported once";
    // A write of held bytes that a transmit makes is reported by that transmit.
    EXPECT_EQ(send(HELD_FD, std::string(PIPE_SIZE, 'x')), EPIPE);
}

using HeldOutputAtTheEnd = HeldOutput;

TEST_F(HeldOutputAtTheEnd, LeavesBeforeTheProcessEndsWithItsOwnStatus) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    EXPECT_EXIT(
        {
            send(HELD_FD, "last words\n");
            tul::_terminate(7);
        },
        testing::ExitedWithCode(7), "^$");
    EXPECT_EQ(out.drain(), "last words\n");
}

TEST_F(HeldOutputAtTheEnd, ThatCannotBeWrittenEndsTheProcessAsAFailedWrite) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    out.close_other();
    EXPECT_EXIT(
        {
            send(HELD_FD, "last words\n");
            tul::_terminate(0);
        },
        testing::ExitedWithCode(3), "^cannot write the output held for descriptor 30: Broken pipe\n$");
}

TEST_F(HeldOutputAtTheEnd, AnEarlierFailureNotYetReportedEndsTheProcessAsAFailedWrite) {
    placed_pipe out(HELD_FD, WRITTEN_HERE);
    out.close_other();
    EXPECT_EXIT(
        {
            send(HELD_FD, "lost\n");
            wait_ms(1);
            tul::_terminate(0);
        },
        testing::ExitedWithCode(3), "descriptor 30: Broken pipe");
}

}  // namespace
