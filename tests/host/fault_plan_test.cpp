// The one reader of a fault plan (tul/fault_plan.h), which the host layer's
// fault seam and the tests' platform-fault library both read their plans
// with: what it takes, what it refuses, and which calls a plan makes fail.
#include <tul/fault_plan.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace {

// Order matters: the plans expected below name a call by its position here, so "receive" is 1.
constexpr std::array<std::string_view, 3> NAMES = {"transmit", "receive", "allocate"};

struct text_case {
    std::string_view text;
    std::optional<tul::fault_plan::plan> plan;  // none: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// text_case. The quotes keep the empty text visible in a failure message.
void PrintTo(const text_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FaultPlanText : public testing::TestWithParam<text_case> {};

TEST_P(FaultPlanText, IsReadAsTheGrammarSaysOrRefused) {
    const auto got = tul::fault_plan::read(GetParam().text, NAMES);
    const auto& want = GetParam().plan;
    ASSERT_EQ(got.has_value(), want.has_value());
    // Both are empty here when a refusal was expected, so neither may be dereferenced below.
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

}  // namespace
