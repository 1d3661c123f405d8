// The trial that chooses the decoder's forms, built as the programs are:
// optimised across the libraries where they are, for that is where the
// compiler sees which forms are tried, and could drop a check that has no
// effect. A check it drops costs nothing, and the choice is then a toss.
#include "byte_loops.h"
#include "cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

namespace cs = compressed_stream;
namespace forms = cs::byte_loops::forms;
using cs::byte_loops::check_form;

// The fastest of five checks of `text` by `form`, on the steady clock.
double fastest_seconds(check_form form, const std::string& text) {
    check_form volatile opaque = form;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        tul::size_t line_start = 0;
        const auto start = std::chrono::steady_clock::now();
        const cs::fault found = opaque(text.data(), line_start, text.data(), text.data() + text.size());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(found, cs::fault::none);
        best = std::min(best, took.count());
    }
    return best;
}

// Timed here on their own, over a megabyte, the faster form is plain
// wherever one is clearly faster; the programs' choice and the trial must
// name it.
TEST(FormTrial, NamesTheFormThatChecksFasterHere) {
    if (!cs::cpu::has_sse2()) GTEST_SKIP() << "this processor has no SSE2: the plain forms run untried";
    std::string text;
    while (text.size() < (1u << 20)) text += std::string(63, 'a') + "\n";
    const double by_vectors = fastest_seconds(forms::check_lines_by_vectors, text);
    const double by_stops = fastest_seconds(forms::check_lines_by_stops, text);
    if (std::max(by_vectors, by_stops) < 1.5 * std::min(by_vectors, by_stops))
        GTEST_SKIP() << "the two forms take about as long here: " << by_vectors << " s, " << by_stops << " s";
    const bool vectors_faster = by_vectors < by_stops;
    const std::string times = "sixteen bytes at a time " + std::to_string(by_vectors) + " s, from stop to stop " +
                              std::to_string(by_stops) + " s";
    // The programs' own choice, made once with the forms as constants; and
    // the trial with the forms given as values.
    EXPECT_EQ(cs::byte_loops::vectors_pay(), vectors_faster) << times;
    int agreeing = 0;
    for (int trial = 0; trial < 5; ++trial)
        agreeing +=
            cs::byte_loops::checks_faster(forms::check_lines_by_vectors, forms::check_lines_by_stops) == vectors_faster;
    EXPECT_GE(agreeing, 4) << times;
}

}  // namespace
