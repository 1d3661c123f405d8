// What the reads of descriptor 0 find, told to the launcher, seen from
// inside one process. ctest starts this program with TUL_HOST_INPUT_END=41,
// as pipeline-host starts every program of a typed run: the tests put the
// writing end of a pipe at 41 and read what the host tells there, and a pipe
// of their own at descriptor 0. A second build reads descriptor 0 ahead too
// (TUL_HOST_OWN_INPUT=1): what is told must not depend on how the host
// reads.
#include <tul/host.h>
#include <tul/wire.h>

#include <gtest/gtest.h>

#include "placed_pipe.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Before the host reads its settings, which it does in a constructor of no
// priority: ctest hands a program one setting only.
[[gnu::constructor(101)]] void read_input_ahead() {
    if (READS_INPUT_AHEAD) ::setenv("TUL_HOST_OWN_INPUT", "1", 1);
}

constexpr int TOLD_FD = 41;

using support::placed_pipe;
constexpr auto WRITTEN_HERE = placed_pipe::end::write;
constexpr auto READ_HERE = placed_pipe::end::read;

const std::string READ(1, tul::wire::INPUT_READ_MARK);
const std::string ENDED(1, tul::wire::INPUT_ENDED_MARK);

// One receive of a byte from `fd`: the count it gave, or -1 on failure.
int receive_one(int fd) {
    char c = 0;
    size_t got = 0;
    return tul::receive(fd, &c, 1, &got) == 0 ? static_cast<int>(got) : -1;
}

class InputEnd : public testing::Test {
protected:
    void SetUp() override {
        const char* value = std::getenv("TUL_HOST_INPUT_END");
        ASSERT_TRUE(value != nullptr && std::string_view(value) == "41")
            << "run through ctest, which sets TUL_HOST_INPUT_END=41";
    }

    placed_pipe told_{TOLD_FD, WRITTEN_HERE};
};

TEST_F(InputEnd, TellsTheFirstReadOfDescriptorZeroAndEachChangeBetweenBytesAndTheEnd) {
    {
        placed_pipe input(tul::wire::STANDARD_INPUT, READ_HERE);
        input.write("ab");
        EXPECT_EQ(receive_one(0), 1);
        EXPECT_EQ(receive_one(0), 1);
        EXPECT_EQ(told_.drain(), READ);
        input.close_other();
        EXPECT_EQ(receive_one(0), 0);
        EXPECT_EQ(receive_one(0), 0);
        EXPECT_EQ(told_.drain(), ENDED);
    }
    // A terminal gives bytes again after Ctrl-D; here a second pipe does.
    placed_pipe input(tul::wire::STANDARD_INPUT, READ_HERE);
    input.write("c");
    EXPECT_EQ(receive_one(0), 1);
    EXPECT_EQ(told_.drain(), READ);
    input.close_other();
    EXPECT_EQ(receive_one(0), 0);
    EXPECT_EQ(told_.drain(), ENDED);
}

TEST_F(InputEnd, TellsNothingOfAnotherDescriptorAnEmptyRequestOrAFailedRead) {
    {
        placed_pipe other(5, READ_HERE);
        other.close_other();
        EXPECT_EQ(receive_one(5), 0);
    }
    {
        placed_pipe input(tul::wire::STANDARD_INPUT, READ_HERE);
        input.close_other();
        char c = 0;
        size_t got = 1;
        EXPECT_EQ(tul::receive(0, &c, 0, &got), 0);
        EXPECT_EQ(got, 0u);
    }
    placed_pipe output(tul::wire::STANDARD_INPUT, WRITTEN_HERE);
    EXPECT_EQ(receive_one(0), -1);
    EXPECT_EQ(told_.drain(), "");
}

}  // namespace
