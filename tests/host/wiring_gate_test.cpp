// The end of a stage's pause after its wiring, seen from inside one process.
// ctest starts this program with TUL_HOST_WIRING_DONE=40, as the launcher
// starts a stage of a run with stages, so a wait on no descriptors also
// watches descriptor 40; the tests put a pipe's reading end there.
//
// The host sees the end of that pipe without reading it: a pipe that still
// holds bytes keeps every one, whether its writers are gone or not, and the
// wait runs its whole time-out.
#include <tul/host.h>

#include <gtest/gtest.h>

#include "placed_pipe.h"

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

namespace {

constexpr int GATE_FD = 40;

struct gate_case {
    const char* name;
    bool writers_gone;
};

void PrintTo(const gate_case& c, std::ostream* os) { *os << c.name; }

class WiringGate : public testing::TestWithParam<gate_case> {
protected:
    void SetUp() override {
        const char* value = std::getenv("TUL_HOST_WIRING_DONE");
        ASSERT_TRUE(value != nullptr && std::string_view(value) == "40")
            << "run through ctest, which sets TUL_HOST_WIRING_DONE=40";
    }
};

TEST_P(WiringGate, TakesNoByteFromAPipeThatHoldsBytesAndWaitsTheWholeTimeOut) {
    support::placed_pipe gate(GATE_FD, support::placed_pipe::end::read);
    const std::string bytes = "not the host's";
    gate.write(bytes);
    if (GetParam().writers_gone) gate.close_other();
    const auto start = std::chrono::steady_clock::now();
    const tul::timeval wait{0, 20000};
    int ready = -1;
    EXPECT_EQ(tul::fdwait(0, nullptr, nullptr, &wait, &ready), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(gate.drain(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Pipes, WiringGate,
                         testing::Values(gate_case{"WritersThere", false}, gate_case{"WritersGone", true}),
                         [](const testing::TestParamInfo<gate_case>& info) { return std::string(info.param.name); });

}  // namespace
