// The one reader of a fault plan (tul/fault_plan.h), which the host layer's
// fault seam and the tests' platform-fault library both read their plans
// with: what it takes, what it refuses, and which calls a plan makes fail;
// and the report of the calls counted, which both write.
#include <tul/fault_plan.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using tul::fault_plan::HOST_CALLS;

struct text_case {
    std::string_view text;
    std::optional<tul::fault_plan::plan> plan;  // none: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// text_case. The quotes keep the empty text visible in a failure message.
void PrintTo(const text_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FaultPlanText : public testing::TestWithParam<text_case> {};

TEST_P(FaultPlanText, IsReadAsTheGrammarSaysOrRefused) {
    const auto got = tul::fault_plan::read(GetParam().text, HOST_CALLS);
    const auto& want = GetParam().plan;
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) return;
    EXPECT_EQ(got->call, want->call);
    EXPECT_EQ(got->n, want->n);
    EXPECT_EQ(got->lasting, want->lasting);
    EXPECT_EQ(got->error, want->error);
}

using tul::fault_plan::plan;

// "allocate:12+:12" reads as name 2, count 12, lasting because of the plus, error 12. The rows pin
// the limits: count and error start at 1, and 4095 is the largest error taken. Tests are named by
// row index, since the texts hold characters a test name may not have, so a row added in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultPlanText,
    testing::Values(text_case{"transmit:1:5", plan{0, 1, false, 5}}, text_case{"allocate:12+:12", plan{2, 12, true, 12}},
                    text_case{"receive:3:4095", plan{1, 3, false, 4095}}, text_case{"receive:3:4096", std::nullopt},
                    text_case{"transmit:0:5", std::nullopt}, text_case{"transmit:1:0", std::nullopt},
                    text_case{"send:1:5", std::nullopt}, text_case{"Transmit:1:5", std::nullopt},
                    text_case{"transmit:1", std::nullopt}, text_case{"transmit:1:5x", std::nullopt},
                    text_case{"transmit:+1:5", std::nullopt}, text_case{"transmit: 1:5", std::nullopt},
                    text_case{"transmit:1++:5", std::nullopt}, text_case{"transmit:-1:5", std::nullopt},
                    text_case{"transmit:1:-5", std::nullopt}, text_case{"", std::nullopt}),
    [](const testing::TestParamInfo<text_case>& info) { return std::to_string(info.index); });

TEST(FaultPlan, FailsTheNthCallOfItsKindAndWhenLastingEveryLaterOne) {
    // Over counts 1 to 5, once gives 0, 0, 7, 0, 0 and lasting gives 0, 0, 7, 7, 7.
    const plan once{1, 3, false, 7};
    const plan lasting{1, 3, true, 7};
    for (unsigned long count = 1; count <= 5; ++count) {
        EXPECT_EQ(once.error_for(1, count), count == 3 ? 7 : 0) << count;
        EXPECT_EQ(lasting.error_for(1, count), count >= 3 ? 7 : 0) << count;
        EXPECT_EQ(lasting.error_for(0, count), 0) << "another kind of call, " << count;
        EXPECT_EQ(plan{}.error_for(0, count), 0) << "no plan, " << count;
    }
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A write that takes one byte a call, as a pipe or a signal may cut one
// short: the report still comes whole.
ssize_t write_one_byte(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count > 0 ? 1 : 0); }

TEST(FaultPlan, ReportsEachCallsCountInALineOfItsOwnAtTheFirstWayOutOnly) {
    const std::string name = "fault-plan-counts-" + std::to_string(::getpid());
    const std::string file = (std::filesystem::temp_directory_path() / name).string();
    const char* path = file.c_str();
    std::array<unsigned long, HOST_CALLS.size()> counts{3, 0, 12};
    tul::fault_plan::report_counts(path, HOST_CALLS, counts, write_one_byte);
    EXPECT_EQ(file_text(file), "transmit 3\nreceive 0\nallocate 12\n");
    counts[1] = 5;
    tul::fault_plan::report_counts(path, HOST_CALLS, counts, write_one_byte);
    EXPECT_EQ(file_text(file), "transmit 3\nreceive 0\nallocate 12\n") << "reported again";
    std::remove(file.c_str());
}

}  // namespace
