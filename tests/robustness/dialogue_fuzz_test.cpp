// Random answer scripts fed to the real manager. Each script is a few lines
// of what a user might type (ids in and out of range, letters, empty lines,
// over-long lines, zero and high bytes, configuration text) and may stop
// anywhere, even inside a line. Every run must end by itself with a status
// the manager documents, leave on each control channel one whole message
// sequence (or nothing, where the run ended before the service's turn), and
// match the model's prediction byte for byte, unread input included.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>

#include "check.h"
#include "model.h"
#include "process.h"

namespace {

constexpr int SHARDS = 8;
constexpr int SCRIPTS_PER_SHARD = 40;
constexpr std::uint32_t SEED = 20260611;

constexpr std::array<bool, model::CHANNELS> TAKES_CONFIG = {true, false, true, false, false};

// Deterministic on every platform: raw engine output, reduced by hand.
class dice {
public:
    explicit dice(std::uint32_t seed) : engine_(seed) {}
    unsigned below(unsigned n) { return static_cast<unsigned>(engine_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }

    // A byte other than the newline, from a mix that favours the awkward.
    char byte() {
        switch (below(6)) {
            case 0: return '\0';
            case 1: return static_cast<char>(0x80 + below(0x80));
            case 2: return static_cast<char>("0123456789"[below(10)]);
            case 3: return static_cast<char>(" \t\r%"[below(4)]);
            default: return static_cast<char>('!' + below(94));
        }
    }

    std::string bytes(unsigned n) {
        std::string s;
        for (unsigned i = 0; i < n; ++i) s += byte();
        return s;
    }

    std::string text(unsigned n) {
        std::string s;
        for (unsigned i = 0; i < n; ++i) s += static_cast<char>(' ' + below(95));
        return s;
    }

private:
    std::mt19937 engine_;
};

// Two pieces drawn in order (the operands of + are evaluated in no fixed
// order, and the scripts must not depend on the compiler).
template <typename First, typename Second>
std::string joined(First first, Second second) {
    std::string s = first();
    return s + second();
}

// Ids drawn mostly without repeats, so that many scripts get past the
// selection; a repeat now and then ends the dialogue with status 4.
class id_source {
public:
    std::string next(dice& d) {
        unsigned id = d.below(5);
        if (!d.chance(12))
            while (used_[id] && !all_used()) id = d.below(5);
        used_[id] = true;
        return std::string(1, static_cast<char>('0' + id));
    }

private:
    bool all_used() const { return used_[0] && used_[1] && used_[2] && used_[3] && used_[4]; }
    std::array<bool, 5> used_{};
};

// An answer to a selection prompt: mostly an id, sometimes anything else.
std::string selection_line(dice& d, id_source& ids) {
    const unsigned kind = d.below(100);
    if (kind < 78) return ids.next(d);
    if (kind < 84) return joined([&] { return ids.next(d); }, [&] { return d.bytes(1 + d.below(5)); });
    if (kind < 88) return joined([&] { return ids.next(d); }, [&] { return d.bytes(48 + d.below(20)); });  // over-long
    if (kind < 90) return std::string(1, static_cast<char>('5' + d.below(5)));  // out of range
    if (kind < 92)
        return joined([&] { return std::string(1, " aZ-+"[d.below(5)]); }, [&] { return d.text(d.below(4)); });
    if (kind < 94)
        return joined([&] { return std::string(1, static_cast<char>(0x80 + d.below(0x80))); },
                      [&] { return d.bytes(d.below(3)); });
    if (kind < 97) return std::string(1, '\0') + d.bytes(d.below(6));  // zero first byte: ends the selection
    return d.bytes(d.below(70));
}

// An answer to a configuration prompt, around its 49-byte limit at times.
std::string config_line(dice& d) {
    const unsigned kind = d.below(100);
    if (kind < 55) return d.text(d.below(49));
    if (kind < 70) return d.text(48 + d.below(4));
    if (kind < 80) return "";
    if (kind < 90)
        return joined([&] { return d.text(d.below(10)) + '\0'; }, [&] { return d.text(d.below(10)); });
    return d.bytes(d.below(70));
}

// Selection answers, mostly ended by an empty line, then configuration
// answers and at times lines typed ahead for the first stage. Most scripts
// end with a newline; some stop inside their last line, some are cut at a
// random byte.
std::string random_script(dice& d) {
    std::string script;
    id_source ids;
    const unsigned chosen = d.below(6);
    for (unsigned i = 0; i < chosen; ++i) script += selection_line(d, ids) + "\n";
    if (d.chance(85)) script += "\n";
    const unsigned configs = d.below(4);
    for (unsigned i = 0; i < configs; ++i) script += config_line(d) + "\n";
    if (d.chance(50)) script += d.text(d.below(20)) + "\n";
    const unsigned ending = d.below(100);
    if (ending < 12 && !script.empty()) script.pop_back();
    else if (ending < 24) script.resize(d.below(static_cast<unsigned>(script.size()) + 1));
    return script;
}

// Each channel holds one whole sequence; which ones may be missing depends
// on how the run ended.
std::string channel_problems(const support::outcome& o) {
    std::string problems;
    bool any_missing = false;
    for (int i = 0; i < model::CHANNELS; ++i) {
        const check::channel_content c = check::classify(o.channel[i], TAKES_CONFIG[i]);
        const std::string where = "channel " + std::to_string(i) + ": ";
        if (c == check::channel_content::malformed) problems += where + "not one whole message sequence\n";
        if (c == check::channel_content::nothing) any_missing = true;
        if (c != check::channel_content::stop && (o.status == 4 || o.status == 5))
            problems += where + "not stopped though the dialogue failed\n";
    }
    // Only a failed configuration read (status 3) leaves chosen services
    // without anything.
    if (any_missing && o.status != 3) problems += "a channel is empty\n";
    return problems;
}

class RandomDialogue : public testing::TestWithParam<int> {};

TEST_P(RandomDialogue, EndsWithADocumentedStatusAndExactlyThePredictedBytes) {
    dice d(SEED + static_cast<std::uint32_t>(GetParam()));
    for (int n = 0; n < SCRIPTS_PER_SHARD; ++n) {
        model::start s;
        s.input = random_script(d);
        const model::end predicted = model::run_manager(s);

        support::launch l;
        l.program = "service";
        l.input = s.input;
        const support::outcome real = support::run(l);

        SCOPED_TRACE("script \"" + check::escaped(s.input) + "\"");
        ASSERT_TRUE(real.exited && !real.timed_out) << "signal " << real.signal;
        EXPECT_TRUE(real.status == 1 || real.status == 3 || real.status == 4 || real.status == 5) << real.status;
        const std::string channels = channel_problems(real);
        EXPECT_TRUE(channels.empty()) << channels;
        const std::string differences = check::differences(real, predicted);
        EXPECT_TRUE(differences.empty()) << differences;
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomDialogue, testing::Range(0, SHARDS));

// The generator must reach every way the dialogue can end, or the scripts
// above would prove less than they seem to.
TEST(RandomDialogueScripts, ReachEveryEndOfTheDialogue) {
    std::array<int, 6> by_status{};
    int configured = 0;
    int invalid = 0;
    for (int shard = 0; shard < SHARDS; ++shard) {
        dice d(SEED + static_cast<std::uint32_t>(shard));
        for (int n = 0; n < SCRIPTS_PER_SHARD; ++n) {
            model::start s;
            s.input = random_script(d);
            const model::end e = model::run_manager(s);
            ++by_status.at(static_cast<std::size_t>(e.status));
            if (e.status == 1 && e.calls[static_cast<std::size_t>(model::call::allocate)] > 0) ++configured;
            if (e.out.find("Invalid function!") != std::string::npos) ++invalid;
        }
    }
    std::cout << "[ scripts  ] " << SHARDS * SCRIPTS_PER_SHARD << " scripts end with status 1: " << by_status[1]
              << " (" << configured << " with a configuration), 3: " << by_status[3] << " (" << invalid
              << " after an invalid id), 4: " << by_status[4]
              << ", 5: " << by_status[5] << std::endl;
    for (int status : {1, 3, 4, 5}) EXPECT_GE(by_status[static_cast<std::size_t>(status)], 10) << status;
    EXPECT_GE(configured, 10);
    EXPECT_GE(invalid, 10);
    EXPECT_GE(by_status[3] - invalid, 10);  // configuration reads that failed
}

}  // namespace
