// Starts one program of the system the way the host does: descriptors 0, 1
// and 2, and for each service i a pipe whose writing end is 2i+3 and whose
// reading end is 2i+4, nothing else open. The test plays every other party:
// it types on descriptor 0, writes into channels, and reads what is left.
#pragma once

#include <array>
#include <string>

namespace support {

constexpr int CHANNELS = 5;

// Descriptor numbers of service i's channel.
constexpr int control_fd(int i) { return 2 * i + 3; }
constexpr int channel_read_fd(int i) { return 2 * i + 4; }

struct launch {
    std::string program;                          // name under build/bin
    std::string input;                            // bytes offered on descriptor 0
    bool end_input = true;                        // end of input once `input` is taken
    std::array<std::string, CHANNELS> channel{};  // bytes written into each channel
    std::array<bool, CHANNELS> drain{};           // read the channel while it runs
    int timeout_ms = 15000;
};

struct outcome {
    bool exited = false;  // ended by itself (not by a signal)
    int status = -1;      // exit status when `exited`
    int signal = 0;       // signal that ended it otherwise
    bool timed_out = false;
    std::string out;                          // descriptor 1
    std::string err;                          // descriptor 2
    std::array<std::string, CHANNELS> channel;  // bytes left on (or drained from) each channel
    std::string input_left;                   // bytes of descriptor 0 not taken
};

// Path of a program built into build/bin.
std::string program_path(const std::string& name);

outcome run(const launch& l);

// Little-endian 4-byte descriptor value, as the manager sends it.
std::string le32(int value);

// Descriptor pair as it travels on a channel: write descriptor first.
std::string pair(int write_fd, int read_fd);

}  // namespace support
