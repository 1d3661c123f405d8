// The grammar of a fault plan, its one reader, and the report of the calls
// counted under it. Two test builds take a plan from the environment: the
// host layer's fault seam (TUL_FAULT, whose calls are the host's transmit,
// receive and allocate) and the tests' platform-fault library beneath the
// host layer (TUL_PLATFORM_FAULT, whose calls are the platform's read, write
// and the rest). Each names its own calls; the rest of the grammar is this:
//   "<call>:<n>:<error>"    the n-th call of that name (from 1) fails with <error>
//   "<call>:<n>+:<error>"   so does every later one
// where <n> is a decimal number from 1 and <error> a decimal error number
// from 1 to MAX_ERROR. A plan that does not follow it ends the process at
// once with PLAN_ERROR. No code to link: a header both builds compile.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace tul::fault_plan {

// The largest error number a plan may name, the platform's limit.
constexpr unsigned long MAX_ERROR = 4095;

// The status of a process whose plan cannot be read: none of the system's
// own, so that a mistyped plan never passes for a run of the program.
constexpr int PLAN_ERROR = 125;

// The calls each build's plans name, in the order of their counts' report.
// The fault seam's, the host's own calls:
constexpr std::array<std::string_view, 3> HOST_CALLS{"transmit", "receive", "allocate"};
// The platform-fault library's, the platform's calls beneath the host:
constexpr std::array<std::string_view, 9> PLATFORM_CALLS{"read",   "write", "mmap",      "munmap", "select",
                                                         "poll",   "nanosleep", "splice", "tee"};

struct plan {
    std::size_t call = 0;   // where the call's name stands in the names read with
    unsigned long n = 0;    // the first call that fails, from 1; 0: none fails
    bool lasting = false;   // every call after the n-th fails too
    int error = 0;

    // The error with which the `count`-th call (from 1) of the call named at
    // `kind` is to fail, or 0 when it is to go ahead.
    int error_for(std::size_t kind, unsigned long count) const {
        const bool fails = n != 0 && kind == call && (count == n || (lasting && count > n));
        return fails ? error : 0;
    }
};

// Takes a decimal number off the front of `text`.
inline bool take_number(std::string_view& text, unsigned long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// Takes `c` off the front of `text`.
inline bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// `text` as a plan over the call names `names`, or nothing when it does not
// follow the grammar.
inline std::optional<plan> read(std::string_view text, std::span<const std::string_view> names) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    plan p;
    while (p.call < names.size() && names[p.call] != text.substr(0, colon)) ++p.call;
    if (p.call == names.size()) return std::nullopt;
    text.remove_prefix(colon + 1);
    unsigned long error = 0;
    if (!take_number(text, p.n) || p.n == 0) return std::nullopt;
    p.lasting = take(text, '+');
    if (!take(text, ':') || !take_number(text, error) || !text.empty()) return std::nullopt;
    if (error == 0 || error > MAX_ERROR) return std::nullopt;
    p.error = static_cast<int>(error);
    return p;
}

// The platform's write, as the report makes it: a library that stands in for
// write passes the one it stands in for, so that the report is none of the
// calls it counts or fails.
using write_call = ssize_t (*)(int fd, const void* bytes, std::size_t count);

// Writes `text` to `fd` as far as `write` takes it: a failed write ends it,
// since nobody is left to tell.
inline void write_text(write_call write, int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// At the end of a process, the calls it made of each name: one
// "<call> <count>" line per name of `names`, in their order, into the file at
// `path`, made afresh. Once: `path` is null afterwards, so that a process
// with two ways out (main's return, _exit) reports at the first; nothing when
// it is null already or the file cannot be made.
inline void report_counts(const char*& path, std::span<const std::string_view> names,
                          std::span<const unsigned long> counts, write_call write) {
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    path = nullptr;
    if (fd < 0) return;
    for (std::size_t i = 0; i < names.size(); ++i) {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, counts[i]).ptr;
        write_text(write, fd, names[i]);
        write_text(write, fd, " ");
        write_text(write, fd, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        write_text(write, fd, "\n");
    }
    ::close(fd);
}

}  // namespace tul::fault_plan
