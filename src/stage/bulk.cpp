// The line loops where the host lends the input (tul::lend_input): the
// stage looks at the bytes the host has read ahead and takes a whole line, or
// a whole stretch of lines, at a time, instead of one byte per call. Every
// line still ends the same way as when read byte by byte: at its newline, or
// as a failed read once it would pass LINE_LIMIT bytes or the input ends
// first; and the line rules (tul/lines.h) apply to it as to a line read so.
#include "bulk.h"

#include <string_view>
#include <tul/lines.h>

namespace stage {

bool hand_on(std::string_view line, unsigned int number, line_handler handle) {
    if (line.empty()) return true;
    if (tul::lines::ends_stream(line)) return false;
    handle(line.data(), tul::lines::text_of(line).size(), number);
    return true;
}

}  // namespace stage

namespace stage::bulk {
namespace {

namespace lines = tul::lines;
using lines::find_byte;
using lines::find_last_byte;

// The bytes lent now, `next` to `end`; `ok` false when the read failed.
struct lent_bytes {
    const char* next = nullptr;
    const char* end = nullptr;
    bool ok = false;
};

lent_bytes borrow(int fd) {
    const char* bytes = nullptr;
    tul::size_t count = 0;
    if (tul::lend_input(fd, &bytes, &count) != 0) return {};
    return {bytes, bytes + count, true};
}

void take(int fd, const char* from, const char* to) { tul::take_lent(fd, static_cast<tul::size_t>(to - from)); }

// A line gathered from one lend or several, into a LINE_SIZE buffer, NUL
// after it.
class line_gatherer {
public:
    enum class step { more, line, failed };

    bool empty() const { return have_ == 0; }
    // The line gathered, a NUL after it; it stays until the next gather.
    std::string_view line() const { return {text_, have_}; }
    void clear() { have_ = 0; }

    // Takes from the lent bytes [from, to) of `fd` what belongs to the line:
    // up to its newline (step::line, the newline taken too), or all of them
    // (step::more). step::failed once the line is longer than LINE_LIMIT.
    step gather(int fd, const char* from, const char* to) {
        const tul::size_t room = LINE_LIMIT - have_;
        const auto count = static_cast<tul::size_t>(to - from);
        const char* newline = find_byte(from, from + (count < room + 1 ? count : room + 1), NEWLINE);
        if (newline == nullptr) {
            if (count > room) {
                // As a byte-by-byte read: the byte that did not fit is taken.
                tul::take_lent(fd, room + 1);
                return step::failed;
            }
            append(from, to);
            take(fd, from, to);
            return step::more;
        }
        append(from, newline);
        take(fd, from, newline + 1);
        text_[have_] = '\0';
        return step::line;
    }

private:
    void append(const char* from, const char* to) {
        const auto n = static_cast<tul::size_t>(to - from);
        tul::memcpy(text_ + have_, from, n);
        have_ += n;
    }

    char text_[LINE_SIZE]{};
    tul::size_t have_ = 0;
};

using step = line_gatherer::step;

// How a stretch of whole lines went: where the stage stopped in it, and the
// stream's end, if it ended there.
struct stretch_end {
    const char* stop;
    bool ended;
    int status;
};

class block_filter {
public:
    block_filter(int write_fd, const char* pattern, keep what)
        : write_fd_(write_fd), pattern_(pattern, tul::strlen(pattern)), keep_found_(what == keep::lines_with) {}

    int run(int fd);

private:
    // Writes the whole lines [from, to) as the per-line handler's printf
    // would write them one by one: a failed write loses the rest of the line
    // it was writing and nothing else; the next line is tried anew.
    void write(const char* from, const char* to) const {
        while (from < to) {
            tul::size_t sent = 0;
            if (tul::transmit(write_fd_, from, static_cast<tul::size_t>(to - from), &sent) == 0 && sent > 0) {
                from += sent;
                continue;
            }
            from = find_byte(from, to, NEWLINE) + 1;
        }
    }

    const char* find(const char* from, const char* to) const {
        return lines::find_text(from, to, pattern_.data(), pattern_.size());
    }

    // One line's text on its own, a NUL after it, as the per-line handler
    // treats it.
    void one_line(std::string_view text) const {
        if ((find(text.data(), text.data() + text.size()) != nullptr) == keep_found_)
            tul::printf(write_fd_, "%s\n", text.data());
    }

    stretch_end filter_stretch(const char* from, const char* to) const;
    void pass_plain_lines(const char* from, const char* to) const;
    void write_non_empty(const char* from, const char* to) const;

    int write_fd_;
    std::string_view pattern_;
    bool keep_found_;
};

// [from, to): whole non-empty and empty lines, none with a NUL; the empty
// ones carry nothing and are left out.
void block_filter::write_non_empty(const char* from, const char* to) const {
    while (from < to) {
        while (from < to && *from == NEWLINE) ++from;
        if (from == to) return;
        // The stretch goes up to the next empty line.
        const char* newline = find_byte(from, to, NEWLINE);
        while (newline + 1 < to && newline[1] != NEWLINE) newline = find_byte(newline + 1, to, NEWLINE);
        write(from, newline + 1);
        from = newline + 1;
    }
}

// [from, to): whole lines of at most LINE_LIMIT bytes and without a NUL, so
// each line is its own bytes and the pattern, which holds no newline, occurs
// in a line exactly where it occurs in the stretch. The stretch is searched,
// not each line: only around a place where the pattern occurs is a line's
// start and end looked for.
void block_filter::pass_plain_lines(const char* from, const char* to) const {
    while (from < to) {
        const char* found = find(from, to);
        if (found == nullptr) {
            if (!keep_found_) write_non_empty(from, to);
            return;
        }
        const char* before = find_last_byte(from, found, NEWLINE);
        const char* start = before != nullptr ? before + 1 : from;
        const char* end = find_byte(found + pattern_.size(), to, NEWLINE) + 1;
        if (keep_found_) write(start, end);
        else write_non_empty(from, start);
        from = end;
    }
}

stretch_end block_filter::filter_stretch(const char* from, const char* to) const {
    while (from < to) {
        const char* special = lines::first_line_not_carried(from, to);
        pass_plain_lines(from, special);
        if (special == to) break;
        const char* newline = find_byte(special, to, NEWLINE);
        const std::string_view line(special, static_cast<tul::size_t>(newline - special));
        if (lines::too_long(line)) return {special + LINE_SIZE, true, STATUS_READ_FAILED};
        if (lines::ends_stream(line)) return {newline + 1, true, STATUS_ENDED};
        one_line(lines::text_of(line));
        from = newline + 1;
    }
    return {to, false, STATUS_ENDED};
}

int block_filter::run(int fd) {
    line_gatherer pending;
    for (;;) {
        const lent_bytes b = borrow(fd);
        if (!b.ok || b.next == b.end) return STATUS_READ_FAILED;
        // A line begun in an earlier lend is finished first, on its own.
        if (!pending.empty()) {
            const step s = pending.gather(fd, b.next, b.end);
            if (s == step::failed) return STATUS_READ_FAILED;
            if (s == step::more) continue;
            const std::string_view line = pending.line();
            pending.clear();
            if (lines::ends_stream(line)) return STATUS_ENDED;
            one_line(lines::text_of(line));
            continue;
        }
        const char* last_newline = find_last_byte(b.next, b.end, NEWLINE);
        if (last_newline == nullptr) {
            if (pending.gather(fd, b.next, b.end) == step::failed) return STATUS_READ_FAILED;
            continue;
        }
        const stretch_end e = filter_stretch(b.next, last_newline + 1);
        take(fd, b.next, e.stop);
        if (e.ended) return e.status;
    }
}

}  // namespace

bool lent(int fd) { return tul::lend_input(fd, nullptr, nullptr) == 0; }

stream_end read_lines(int read_fd, line_handler handle, before_read_hook before_read) {
    line_gatherer gatherer;
    unsigned int count = 0;
    bool lent_left = false;  // the last lend holds bytes not yet taken: the next one cannot wait
    for (;;) {
        if (before_read != nullptr && gatherer.empty() && !lent_left) before_read();
        const lent_bytes b = borrow(read_fd);
        if (!b.ok || b.next == b.end) return {STATUS_READ_FAILED, count};
        const tul::size_t had = gatherer.line().size();
        const step s = gatherer.gather(read_fd, b.next, b.end);
        if (s == step::failed) return {STATUS_READ_FAILED, count};
        // A line is taken up to its newline; more bytes behind it stay lent.
        lent_left = s == step::line && gatherer.line().size() - had + 1 < static_cast<tul::size_t>(b.end - b.next);
        if (s == step::more) continue;
        const std::string_view line = gatherer.line();
        gatherer.clear();
        if (!hand_on(line, ++count, handle)) return {STATUS_ENDED, count};
    }
}

int filter_lines(int read_fd, int write_fd, const char* pattern, keep what) {
    return block_filter(write_fd, pattern, what).run(read_fd);
}

}  // namespace stage::bulk
