// The benchmark's own line programs: the work of a stage (lacks, contains or
// word-count) done on descriptor 0 with nothing the system's rules add.
//
//   reference per-byte MODE [PATTERN]   one read(2) of one byte per byte: the
//                                       fastest any reader that takes only its
//                                       own bytes can go (the per-byte limit)
//   reference buffered MODE [PATTERN]   read(2) into a 64 KiB buffer, the
//                                       same line loop over its bytes
//
// MODE is lacks, contains or word-count. Lines are at most 1023 bytes; a
// line whose first byte is NUL ends the input, as in the system. Kept lines
// go out with one write(2) each, as a stage's printf sends them; word-count
// writes its count at the end. The search is the stage's naive one: every
// offset, a full comparison at each.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace reference {

constexpr std::size_t LINE_LIMIT = 1023;
constexpr std::size_t BLOCK_SIZE = 65536;

enum class mode { lacks, contains, word_count };

struct job {
    mode what = mode::lacks;
    const char* pattern = "";
    std::size_t pattern_length = 0;
    std::uint32_t words = 0;
};

// Every offset, leftmost first, compared byte by byte until the first
// difference: the stage's search, in a loop of its own.
bool occurs(const job& j, const char* line, std::size_t length) {
    for (std::size_t offset = 0; offset + j.pattern_length <= length; ++offset) {
        std::size_t i = 0;
        while (i < j.pattern_length && line[offset + i] == j.pattern[i]) ++i;
        if (i == j.pattern_length) return true;
    }
    return false;
}

constexpr bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void count_words(job& j, const char* line, std::size_t length) {
    bool in_word = false;
    for (std::size_t i = 0; i < length; ++i) {
        const bool separator = is_separator(line[i]);
        if (!separator && !in_word) ++j.words;
        in_word = !separator;
    }
}

void write_all(const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(1, s, n);
        if (w <= 0) ::_exit(3);
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// `line` has room for a newline after its `length` bytes. Returns false at
// the end-of-stream marker line.
bool handle(job& j, char* line, std::size_t length) {
    if (length == 0) return true;
    if (line[0] == '\0') return false;
    length = ::strnlen(line, length);  // bytes after a NUL are not part of the text
    if (j.what == mode::word_count) {
        count_words(j, line, length);
        return true;
    }
    const bool found = occurs(j, line, length);
    if (found == (j.what == mode::contains)) {
        line[length] = '\n';
        write_all(line, length + 1);
    }
    return true;
}

// One read(2) of one byte per byte.
class per_byte_source {
public:
    bool next(char& c) { return ::read(0, &c, 1) == 1; }
};

// read(2) into a 64 KiB buffer, bytes handed out of it one at a time.
class buffered_source {
public:
    bool next(char& c) {
        if (next_ == end_) {
            const ssize_t got = ::read(0, block_, sizeof block_);
            if (got <= 0) return false;
            next_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        c = block_[next_++];
        return true;
    }

private:
    char block_[BLOCK_SIZE];
    std::size_t next_ = 0, end_ = 0;
};

// The same line loop over either source: only where the bytes come from
// differs between the per-byte limit and the buffered loop.
template <class source>
int run(job& j, source& in) {
    char line[LINE_LIMIT + 1];
    std::size_t length = 0;
    char c;
    while (in.next(c)) {
        if (c == '\n') {
            if (!handle(j, line, length)) return 0;
            length = 0;
        } else if (length == LINE_LIMIT) {
            return 4;
        } else {
            line[length++] = c;
        }
    }
    return 4;
}

void finish(const job& j) {
    if (j.what != mode::word_count) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(j.words));
    write_all(text, static_cast<std::size_t>(n));
}

int usage() {
    std::fputs("usage: reference per-byte|buffered lacks|contains|word-count [PATTERN]\n", stderr);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view how = argv[1], what = argv[2];
    job j;
    if (what == "lacks") j.what = mode::lacks;
    else if (what == "contains") j.what = mode::contains;
    else if (what == "word-count") j.what = mode::word_count;
    else return usage();
    if (argc > 3) j.pattern = argv[3];
    j.pattern_length = std::strlen(j.pattern);
    int status;
    if (how == "per-byte") {
        per_byte_source in;
        status = run(j, in);
    } else if (how == "buffered") {
        static buffered_source in;
        status = run(j, in);
    } else {
        return usage();
    }
    finish(j);
    return status;
}

}  // namespace reference

int main(int argc, char** argv) { return reference::main(argc, argv); }
