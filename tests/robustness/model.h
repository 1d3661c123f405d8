// A small model of the programs and of the host beneath them, written from
// the documented behaviour and not from the programs' code. Given what the
// harness offers a program (descriptor 0, bytes fed into the channels) and a
// fault plan, it tells what the program must leave behind: its exit status,
// descriptors 1 and 2, every channel, the unread input, and how many
// transmit, receive and allocate calls it makes on the way, and the platform
// calls beneath them.
//
// The model's host is the test harness's: descriptor 0 is a pipe that ends
// after the input, 1 and 2 are pipes the harness reads, and channel i is a
// pipe whose writing end 2i+3 and reading end 2i+4 the program itself holds,
// so reading an empty channel would wait for ever. The host reads a
// channel's reading end ahead: a read takes all the channel holds, so bytes
// taken and never handed out are gone from the channel at the end. Any other
// descriptor fails with EBADF. Every printf text of the programs goes out in
// one transmit, and every transmit on a pipe writes all it is given.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace model {

constexpr int CHANNELS = 5;
constexpr int STOP_FD = 0xFFFF;

constexpr int ERROR_BADF = 9;
constexpr int ERROR_PIPE = 32;

// In the order of the fault plan's list of host calls (tul/fault_plan.h).
enum class call { transmit, receive, allocate };
constexpr std::size_t CALL_KINDS = 3;

const char* name_of(call c);

// The n-th call of a kind (from 1) fails with `error` and does nothing else:
// a receive consumes no byte, a transmit writes none. `lasting`: every later
// call of that kind fails too. An `n` of 0 is no fault.
struct fault {
    call kind = call::transmit;
    unsigned n = 0;
    bool lasting = false;
    int error = 0;
};

// The plan as the fault-injection build reads it from TUL_FAULT.
std::string plan_text(const fault& f);

// Beneath the host: the platform's calls that the host layer makes, as the
// platform-fault library names them. The host makes one read for a receive
// on descriptor 0 and for each refill of a channel's read-ahead, one write
// for a transmit, one mmap for an allocate, one nanosleep for a stage's wait
// after its wiring. It makes a read or write again after EINTR, and after
// EAGAIN once a poll has found the descriptor ready; any other error of the
// platform is the host call's.
// In the order of the fault plan's list of platform calls.
enum class platform_call { read, write, mmap, munmap, select, poll, nanosleep, splice, tee };
constexpr std::size_t PLATFORM_CALL_KINDS = 9;

const char* name_of(platform_call c);

constexpr int ERROR_INTR = 4;
constexpr int ERROR_AGAIN = 11;

// The n-th platform call of a kind (from 1) fails with `error` and does
// nothing else; `lasting`: every later one too. An `n` of 0 is no fault.
struct platform_fault {
    platform_call kind = platform_call::read;
    unsigned n = 0;
    bool lasting = false;
    int error = 0;
};

// The plan as the platform-fault library reads it from TUL_PLATFORM_FAULT.
std::string plan_text(const platform_fault& f);

struct start {
    std::string input;                          // descriptor 0, then its end
    std::array<std::string, CHANNELS> channel;  // fed into each channel at the start
    fault plan;
    platform_fault platform_plan;
    // Writes on descriptor 1 fail with EPIPE once this many bytes have gone
    // there: its reader has gone away.
    std::size_t out_reader_leaves_after = static_cast<std::size_t>(-1);
    // The stage runs with TUL_HOST_BULK_INPUT=1, as in a filter run: the host
    // lends it what it has read ahead of its channel (lend_input), one
    // receive a lend, and the stage takes whole lines, or for contains and
    // lacks whole stretches of lines, at a time.
    bool lent = false;
    // For decompress: the text (lines with their newlines) of each group of
    // the compressed stream it reads, in order, as the harness made it.
    std::vector<std::string> groups{};
};

struct end {
    int status = -1;
    std::string out;
    std::string err;
    std::array<std::string, CHANNELS> channel;  // left in each channel
    std::string input_left;
    std::array<unsigned, CALL_KINDS> calls{};   // calls made of each kind
    std::array<unsigned, PLATFORM_CALL_KINDS> platform_calls{};
};

// Thrown when the program would wait for ever on a channel that nobody
// writes: the test chose a case the harness cannot run.
struct would_wait : std::logic_error {
    using std::logic_error::logic_error;
};

// The pipeline manager.
end run_manager(const start& s);

// The stage programs with a model here. Their table index fixes their
// channel, and whether they read a configuration line. compress is modelled
// for input that is all there when it starts (its groups leave where fdwait
// finds nothing waiting, or fails) and decompress for whole streams of
// groups of lines.
enum class stage { contains, word_count, lacks, compress, decompress };
end run_stage(stage which, const start& s);

int index_of(stage which);
const char* program_of(stage which);

// The source line of the allocator's check of the host's page grant, which
// its failure line names.
unsigned page_grant_check_line();

// Little-endian 4-byte value and descriptor pair (write descriptor first).
std::string le32(int value);
std::string pair(int write_fd, int read_fd);

}  // namespace model
