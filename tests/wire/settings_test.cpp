// The settings record's text form: the environment entries a launcher gives
// a program, and the record a host layer reads back from them. The names and
// values are restated by hand on purpose: they are what a program's
// environment holds (the filter tests find the same entries there).
#include <tul/wire.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using tul::wire::host_settings;

// The record a host layer reads from `environment`.
host_settings read_back(const std::map<std::string, std::string>& environment) {
    return tul::wire::settings_from([&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

std::map<std::string, std::string> as_environment(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> environment;
    for (const std::string& e : entries) environment[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return environment;
}

TEST(Settings, EachFieldTravelsAsOneEntryAndReadsBackTheSame) {
    const host_settings every{.own_input = true, .held_output = 7, .bulk_input = true, .wiring_done = 40,
                              .input_end = 1023};
    const std::vector<std::string> entries = tul::wire::settings_text(every);
    EXPECT_EQ(entries, (std::vector<std::string>{"TUL_HOST_OWN_INPUT=1", "TUL_HOST_HOLD_OUTPUT=7",
                                                 "TUL_HOST_BULK_INPUT=1", "TUL_HOST_WIRING_DONE=40",
                                                 "TUL_HOST_INPUT_END=1023"}));
    EXPECT_EQ(read_back(as_environment(entries)), every);
    // A typed run's programs: one entry.
    const host_settings typed{.input_end = 14};
    EXPECT_EQ(tul::wire::settings_text(typed), std::vector<std::string>{"TUL_HOST_INPUT_END=14"});
    EXPECT_EQ(read_back(as_environment(tul::wire::settings_text(typed))), typed);
    // Nothing told: no entry, and the defaults back.
    EXPECT_TRUE(tul::wire::settings_text({}).empty());
    EXPECT_EQ(read_back({}), host_settings{});
}

// A value a field does not take is as if the entry were not there, on
// either side.
TEST(Settings, AValueOutsideAFieldsRangeIsAsIfNotThere) {
    const std::map<std::string, std::string> wrong = {
        {"TUL_HOST_OWN_INPUT", " 1"},    {"TUL_HOST_HOLD_OUTPUT", "2"}, {"TUL_HOST_BULK_INPUT", "yes"},
        {"TUL_HOST_WIRING_DONE", "12"}, {"TUL_HOST_INPUT_END", "1024"},
    };
    EXPECT_EQ(read_back(wrong), host_settings{});
    for (const auto& [name, value] : {std::pair{"TUL_HOST_HOLD_OUTPUT", "0"}, std::pair{"TUL_HOST_HOLD_OUTPUT", ""},
                                      std::pair{"TUL_HOST_WIRING_DONE", "-13"},
                                      std::pair{"TUL_HOST_INPUT_END", "13x"}})
        EXPECT_EQ(read_back({{name, value}}), host_settings{}) << name << "=" << value;
    EXPECT_TRUE(tul::wire::settings_text({.held_output = 2, .wiring_done = 5, .input_end = 4000}).empty());
}

}  // namespace
