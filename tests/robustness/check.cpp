/*
 * Turns bytes and run results into text a failing test can print, and sorts what a control channel
 * holds into a few kinds. The comparison gathers its lines in one string, so an empty string means
 * a match, and it escapes both sides before showing them. Sorting works on the raw bytes alone and
 * keeps no state between calls.
 */
#include "check.h"

#include <cstdio>

namespace check {

std::string escaped(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        // The backslash is escaped too, as \x5C, so a literal \n in the data cannot pass for a
        // newline.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else if (c == '\n') {
            s += "\\n";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

namespace {

void compare(std::string& report, const std::string& what, const std::string& real, const std::string& predicted) {
    if (real == predicted) return;
    // The padding is as wide as the label, so "want" starts right under "got".
    report += what + ": got \"" + escaped(real) + "\"\n" + std::string(what.size(), ' ') + "  want \"" +
              escaped(predicted) + "\"\n";
}

}  // namespace

std::string differences(const support::outcome& real, const model::end& predicted) {
    std::string report;
    if (real.timed_out) report += "timed out\n";
    // A run ended by a signal has no exit status to compare, so the report stops here, keeping any
    // timeout line.
    if (!real.exited) return report + "ended by signal " + std::to_string(real.signal) + "\n";
    if (real.status != predicted.status)
        report += "status " + std::to_string(real.status) + ", want " + std::to_string(predicted.status) + "\n";
    compare(report, "descriptor 1", real.out, predicted.out);
    compare(report, "descriptor 2", real.err, predicted.err);
    for (int i = 0; i < model::CHANNELS; ++i)
        compare(report, "channel " + std::to_string(i), real.channel[i], predicted.channel[i]);
    compare(report, "input left", real.input_left, predicted.input_left);
    return report;
}

channel_content classify(const std::string& bytes, bool takes_config) {
    if (bytes.empty()) return channel_content::nothing;
    std::size_t at = 0;
    std::string config;
    if (takes_config) {
        at = bytes.find('\n');
        if (at == std::string::npos) return channel_content::malformed;
        config = bytes.substr(0, at);
        ++at;
        // The manager sends at most 49 bytes and never a zero byte.
        if (config.size() > 49 || config.find('\0') != std::string::npos) return channel_content::malformed;
    }
    // The pair must end the bytes exactly: "ab\n" gives at = 3, so the total must be 11.
    if (bytes.size() != at + 8) return channel_content::malformed;
    const std::string pair = bytes.substr(at);
    if (pair == model::pair(model::STOP_FD, model::STOP_FD))
        return config.empty() ? channel_content::stop : channel_content::malformed;
    // A wiring pair: the write descriptor is 1 or a control descriptor (odd,
    // 3 to 11); the read descriptor is 0 or a channel's reading end (even, 4
    // to 12).
    const auto value = [&](std::size_t from) {
        // Lowest byte first: 0A 00 00 00 gives 10. The unsigned cast keeps bytes from 0x80 up from
        // sign-extending into the higher ones.
        unsigned v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(pair[from + static_cast<std::size_t>(i)]);
        return v;
    };
    const unsigned out = value(0), in = value(4);
    const bool out_ok = out == 1 || (out % 2 == 1 && out >= 3 && out <= 11);
    const bool in_ok = in == 0 || (in % 2 == 0 && in >= 4 && in <= 12);
    return out_ok && in_ok ? channel_content::wiring : channel_content::malformed;
}

}  // namespace check
