/*
 * Builds the trace as text in held_, heading first, and hands it to the descriptor in batches, so
 * that relaying a few bytes does not cost a write each time. Records are appended in the order of
 * the calls, while totals_ gathers the counts for the summary. The first error is kept in error_
 * and stops later writes; finish() closes the descriptor, so it has to be the last call.
 */
#include "run/trace.h"

#include "run/clock.h"
#include "platform/system.h"

namespace launcher {
namespace {

constexpr long NANOS_PER_MICRO = 1000;
constexpr long MICROS_PER_SECOND = 1000000;
constexpr std::size_t MICRO_DIGITS = 6;
constexpr char HEX_DIGITS[] = "0123456789abcdef";
// Written out once this much is held, and whenever pipeline-host waits.
constexpr std::size_t FLUSH_AT = tul::wire::PIPE_CAPACITY;

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The name of the service that reads channel `channel`.
const char* service_name(int channel) { return PROGRAMS[program_of(channel)].name; }

std::string heading() {
    std::string h =
        "# pipeline-host trace: one record a line, fields parted by single spaces\n"
        "# <time> ch<i> data <count> <hex> |<text>|  bytes put into channel i\n"
        "# <time> ch<i> end                          every writer has closed channel i\n"
        "# <time> ch<i> gone <lost>                  service i has ended; <lost> bytes undelivered\n"
        "# summary ch<i> <name> lines <n> bytes <n>  totals of channel i, at the end\n"
        "# <time>: seconds since the start; <text>: bytes 0x20 to 0x7E as they are, others as '.'\n";
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        h += "# ch" + std::to_string(i) + ": " + service_name(i) + ", written on descriptor " +
             std::to_string(control_fd(i)) + ", read on " + std::to_string(channel_read_fd(i)) + "\n";
    return h;
}

}  // namespace

trace::trace(int fd, const timespec& start) : fd_(fd), start_(start), held_(heading()) {}

void trace::record_start(int channel) {
    const timespec t = now();
    // The nanosecond difference may be negative and then borrows from the seconds: from 10.9 s to
    // 12.1 s gives 2000000 - 800000 = 1200000.
    long long micros = (static_cast<long long>(t.tv_sec) - start_.tv_sec) * MICROS_PER_SECOND +
                       (t.tv_nsec - start_.tv_nsec) / NANOS_PER_MICRO;
    if (micros < 0) micros = 0;
    const std::string fraction = std::to_string(micros % MICROS_PER_SECOND);
    // Zeros on the left keep the fraction at six digits: 1000042 microseconds become "1.000042",
    // not "1.42".
    held_ += std::to_string(micros / MICROS_PER_SECOND) + "." + std::string(MICRO_DIGITS - fraction.size(), '0') +
             fraction + " ch" + std::to_string(channel);
}

void trace::data_record(int channel, std::string_view bytes) {
    record_start(channel);
    held_ += " data " + std::to_string(bytes.size()) + " ";
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 on would be negative and index outside
        // HEX_DIGITS.
        const auto u = static_cast<unsigned char>(c);
        held_ += HEX_DIGITS[u >> 4];
        held_ += HEX_DIGITS[u & 0xF];
    }
    held_ += " |";
    for (const char c : bytes) held_ += printable(static_cast<unsigned char>(c)) ? c : '.';
    held_ += "|\n";
}

void trace::crossed(int channel, std::string_view bytes) {
    totals& t = totals_[channel];
    // Counted before the loop, which eats `bytes` up.
    t.bytes += bytes.size();
    while (!bytes.empty()) {
        std::size_t size = bytes.find('\n');
        size = size == std::string_view::npos ? bytes.size() : size + 1;
        // 70 bytes without a newline make records of 32, 32 and 6. A newline just after 32 other
        // bytes gets a record of its own, and its line is still counted once.
        if (size > BYTES_PER_RECORD) size = BYTES_PER_RECORD;
        const std::string_view record = bytes.substr(0, size);
        if (record.back() == '\n') ++t.lines;
        data_record(channel, record);
        bytes.remove_prefix(size);
    }
    if (held_.size() >= FLUSH_AT) flush();
}

void trace::ended(int channel) {
    record_start(channel);
    held_ += " end\n";
}

void trace::reader_gone(int channel, std::size_t lost) {
    record_start(channel);
    held_ += " gone " + std::to_string(lost) + "\n";
}

void trace::write_out(std::string_view text) {
    if (error_ == 0) error_ = sys::write_all(fd_, text.data(), text.size());
}

void trace::flush() {
    write_out(held_);
    // Emptied even after a failed write, so that a long run does not pile up text that can no
    // longer be written.
    held_.clear();
}

int trace::finish() {
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        held_ += "summary ch" + std::to_string(i) + " " + service_name(i) + " lines " +
                 std::to_string(totals_[i].lines) + " bytes " + std::to_string(totals_[i].bytes) + "\n";
    }
    flush();
    const int closed = sys::close_fd(fd_);
    // An earlier write error outranks that of the close.
    if (error_ == 0) error_ = closed;
    return error_;
}

}  // namespace launcher
