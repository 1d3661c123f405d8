// The trace that --trace FILE writes: every byte that crosses a control
// channel, in the order in which pipeline-host relayed it, then a summary per
// channel. One record a line, fields parted by single spaces:
//
//   # ...                                     comment (the heading)
//   <time> ch<i> data <count> <hex> |<text>|  bytes the writers put into channel i
//   <time> ch<i> end                          every writer of channel i has closed it
//   <time> ch<i> gone <lost>                  service i has ended; <lost> bytes
//                                             put in were never delivered
//   summary ch<i> <name> lines <n> bytes <n>  totals of channel i
//
// <time> is the time since the run began, in seconds with six decimals.
// <hex> is two lower-case hex digits per byte; <text> holds one character
// per byte, the byte itself from 0x20 to 0x7E and '.' for any other. A data
// record ends after a newline byte or after BYTES_PER_RECORD bytes. "lines"
// counts newline bytes. docs/trace-format.md says the same for users.
#pragma once

#include "pipeline/programs.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace launcher {

constexpr std::size_t BYTES_PER_RECORD = 32;

class trace {
public:
    // Writes on `fd`, which it owns from now on; times count from `start`
    // (monotonic clock). Writes the heading.
    trace(int fd, const timespec& start);
    trace(const trace&) = delete;
    trace& operator=(const trace&) = delete;

    // Bytes that the writers of `channel` put into it, in order.
    void crossed(int channel, std::string_view bytes);
    // Every writer of `channel` has closed it.
    void ended(int channel);
    // The reader of `channel` has ended; `lost` of the bytes put in were
    // never delivered to it.
    void reader_gone(int channel, std::size_t lost);

    // Writes out the records held so far. After a failed write nothing more
    // is written; finish() reports the error.
    void flush();

    // Writes the summary, flushes and closes the file. Returns 0, or the
    // error of the first write (or of the close) that failed.
    int finish();

private:
    struct totals {
        std::size_t lines = 0;
        std::size_t bytes = 0;
    };

    void record_start(int channel);
    void data_record(int channel, std::string_view bytes);
    void write_out(std::string_view text);

    int fd_;
    timespec start_;
    std::string held_;
    std::array<totals, CHANNEL_COUNT> totals_{};
    int error_ = 0;
};

}  // namespace launcher
