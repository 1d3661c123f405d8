// Reads a trace written by pipeline-host --trace, checking its format on
// the way: every record well formed, times that never go back, data records
// whose hex and text agree, a summary line per channel that matches the
// data.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace host_test {

constexpr int TRACED_CHANNELS = 5;

struct trace_record {
    double time = 0;
    int channel = -1;
    std::string kind;   // "data", "end" or "gone"
    std::string bytes;  // of a data record
    std::size_t lost = 0;  // of a gone record
};

struct channel_summary {
    std::string name;
    std::size_t lines = 0;
    std::size_t bytes = 0;
};

struct parsed_trace {
    std::vector<trace_record> records;
    // Everything the data records of each channel carry, in order.
    std::array<std::string, TRACED_CHANNELS> streams;
    std::array<channel_summary, TRACED_CHANNELS> summary;
    // What does not follow the format; empty for a good trace.
    std::vector<std::string> problems;

    // The first record of `kind` on `channel`, or null.
    const trace_record* find(int channel, const std::string& kind) const;
};

parsed_trace read_trace(const std::string& text);

// The 8 bytes of a descriptor pair as the manager sends it.
std::string descriptor_pair(int write_fd, int read_fd);

}  // namespace host_test
