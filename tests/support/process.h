// Starts one program of the system the way the host does: descriptors 0, 1
// and 2, and for each service i a pipe whose writing end is 2i+3 and whose
// reading end is 2i+4, nothing else open, every one of them blocking. The
// test plays every other party, through ends of its own that never wait: it
// types on descriptor 0, writes into channels, and reads what is left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tul/wire.h>
#include <vector>

namespace support {

constexpr int CHANNELS = tul::wire::SERVICE_COUNT;

// Descriptor numbers of service i's channel.
using tul::wire::channel_read_fd;
using tul::wire::control_fd;

// `close_out_after` never reached: the harness reads descriptor 1 to the end.
constexpr std::size_t KEEP_OUT_OPEN = static_cast<std::size_t>(-1);

struct launch {
    std::string program;                          // name under build/bin
    std::string input;                            // bytes offered on descriptor 0
    // `input` offered this many times in a row: a stream far larger than
    // memory, made while the program reads it.
    std::uint64_t input_times = 1;
    bool end_input = true;                        // end of input once all input is taken
    std::array<std::string, CHANNELS> channel{};  // bytes written into each channel
    std::array<bool, CHANNELS> drain{};           // read the channel while it runs
    int timeout_ms = 15000;
    std::vector<std::string> environment{};       // "NAME=value" entries; none by default
    // The reader of descriptor 1 going away: once this many bytes have come
    // there, the harness closes its reading end, so later writes on
    // descriptor 1 fail; 0 closes it before the program starts. `late_input`
    // is offered on descriptor 0 after `input`, only once that has happened.
    std::size_t close_out_after = KEEP_OUT_OPEN;
    std::string late_input{};
    // Words of a command that runs the program (a tracer, say): the harness
    // starts run_under[0] with these words and the program's path after them,
    // with the same descriptors. Empty: the program is started itself.
    std::vector<std::string> run_under{};
    // A descriptor of the test's own, HIGH_FD or above, that the program gets
    // too under the same number, as a launcher hands a program's host layer
    // the end that a setting names; -1: none.
    int handed_fd = -1;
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

// The ends of a pipe that the test keeps for itself: both close-on-exec from
// the start and moved to HIGH_FD or above, clear of the numbers a program
// is given. Throws on failure.
constexpr int HIGH_FD = 100;
struct pipe_ends {
    int read = -1;
    int write = -1;
};
pipe_ends high_pipe();

// Path of a program built into build/bin.
std::string program_path(const std::string& name);

outcome run(const launch& l);

// Little-endian 4-byte descriptor value, as the manager sends it.
std::string le32(int value);

// Descriptor pair as it travels on a channel: write descriptor first.
std::string pair(int write_fd, int read_fd);

// Runs `command` through the shell and returns what it wrote on descriptor
// 1 (empty when the shell cannot be started).
std::string shell_output(const std::string& command);

}  // namespace support
