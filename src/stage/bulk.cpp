// The line loops where the host lends the input (tul::lend_input): the
// stage looks at the bytes the host has read ahead and takes a whole line, or
// a whole stretch of lines, at a time, instead of one byte per call. Every
// line still ends the same way as when read byte by byte: at its newline, or
// as a failed read once it would pass LINE_LIMIT bytes or the input ends
// first; a line beginning with NUL ends the stream, and a line is its bytes
// up to its first NUL.
#include "bulk.h"

#include "scan.h"

namespace stage::bulk {
namespace {

using scan::find_byte;
using scan::find_last_byte;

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
    const char* text() const { return text_; }
    tul::size_t length() const { return have_; }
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
        : write_fd_(write_fd), finder_(pattern), keep_found_(what == keep::lines_with) {}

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

    // One line on its own, NUL-terminated, as the per-line handler treats it.
    void one_line(const char* text) const {
        const tul::size_t length = tul::strlen(text);
        if ((finder_.find(text, text + length) != nullptr) == keep_found_) tul::printf(write_fd_, "%s\n", text);
    }

    stretch_end filter_stretch(const char* from, const char* to) const;
    const char* first_special_line(const char* from, const char* to) const;
    void pass_plain_lines(const char* from, const char* to) const;
    void write_non_empty(const char* from, const char* to) const;

    int write_fd_;
    pattern_finder finder_;
    bool keep_found_;
};

// The start of the first line in [from, to) (whole lines) that holds a NUL or
// is longer than LINE_LIMIT, or `to`. Over-long lines are found without
// looking at every newline: a line starting at s is short enough exactly when
// a newline lies among the LINE_SIZE bytes from s, and every line that starts
// before the last such newline ends by it, so the search jumps there.
const char* block_filter::first_special_line(const char* from, const char* to) const {
    const char* limit = to;
    if (const char* nul = find_byte(from, to, '\0'); nul != nullptr) {
        const char* before = find_last_byte(from, nul, NEWLINE);
        limit = before != nullptr ? before + 1 : from;
    }
    for (const char* s = from; s < limit;) {
        const char* window_end = limit - s > static_cast<std::ptrdiff_t>(LINE_SIZE) ? s + LINE_SIZE : limit;
        const char* newline = find_last_byte(s, window_end, NEWLINE);
        if (newline == nullptr) return s;
        s = newline + 1;
    }
    return limit;
}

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
        const char* found = finder_.find(from, to);
        if (found == nullptr) {
            if (!keep_found_) write_non_empty(from, to);
            return;
        }
        const char* before = find_last_byte(from, found, NEWLINE);
        const char* start = before != nullptr ? before + 1 : from;
        const char* end = find_byte(found + finder_.length(), to, NEWLINE) + 1;
        if (keep_found_) write(start, end);
        else write_non_empty(from, start);
        from = end;
    }
}

stretch_end block_filter::filter_stretch(const char* from, const char* to) const {
    while (from < to) {
        const char* special = first_special_line(from, to);
        pass_plain_lines(from, special);
        if (special == to) break;
        const char* newline = find_byte(special, to, NEWLINE);
        if (newline - special > static_cast<std::ptrdiff_t>(LINE_LIMIT))
            return {special + LINE_SIZE, true, STATUS_READ_FAILED};
        if (special[0] == '\0') return {newline + 1, true, STATUS_ENDED};
        one_line(special);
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
            pending.clear();
            if (pending.text()[0] == '\0') return STATUS_ENDED;
            one_line(pending.text());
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
    line_gatherer line;
    unsigned int lines = 0;
    for (;;) {
        if (before_read != nullptr && line.empty()) before_read();
        const lent_bytes b = borrow(read_fd);
        if (!b.ok || b.next == b.end) return {STATUS_READ_FAILED, lines};
        const step s = line.gather(read_fd, b.next, b.end);
        if (s == step::failed) return {STATUS_READ_FAILED, lines};
        if (s == step::more) continue;
        ++lines;
        const tul::size_t length = line.length();
        line.clear();
        if (length == 0) continue;
        if (line.text()[0] == '\0') return {STATUS_ENDED, lines};
        handle(line.text(), tul::strlen(line.text()), lines);
    }
}

int filter_lines(int read_fd, int write_fd, const char* pattern, keep what) {
    return block_filter(write_fd, pattern, what).run(read_fd);
}

}  // namespace stage::bulk
