// word-count: counts the words of its whole input and, when the input ends,
// writes the count as one line.
#include <cstdint>
#include <stage/stage.h>

namespace word_count {

// The pair's write descriptor, set before anything is written.
int write_fd = -1;
// Words seen so far. 64 bits: a stream of a few gigabytes passes 2^32
// words, and the count must never wrap.
std::uint64_t words = 0;

// The newline never reaches a line and NUL ends it, so these are all the
// bytes that can part two words. Any other byte, 0x80 to 0xFF included, is
// part of a word.
constexpr bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A word is a maximal run of non-separator bytes; a line's end ends one too.
// So a word begins at each word byte that opens the line or follows a
// separator. Each step looks at two bytes of the line and carries nothing
// to the next, which lets the compiler take many at once.
void count_words(const char* line, tul::size_t length, unsigned int /*number*/) {
    if (length == 0) return;
    std::uint64_t starts = is_separator(line[0]) ? 0 : 1;
    for (tul::size_t i = 1; i < length; ++i)
        starts += static_cast<unsigned int>(is_separator(line[i - 1]) && !is_separator(line[i]));
    words += starts;
}

// The decimal digits of `n`, NUL-terminated, at the end of `text`; returns
// where they begin. The host's printf has no conversion of 64 bits; below
// 2^32 they are the digits "%u" gives.
constexpr tul::size_t COUNT_DIGITS = 20;  // of 2^64 - 1
const char* digits_of(std::uint64_t n, char (&text)[COUNT_DIGITS + 1]) {
    char* at = text + COUNT_DIGITS;
    *at = '\0';
    do {
        *--at = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return at;
}

// The count goes out however the input ended, then the marker.
[[noreturn]] void exit(int status) {
    char text[COUNT_DIGITS + 1];
    tul::printf(write_fd, "%s\n", digits_of(words, text));
    stage::end_stream(write_fd, status);
}

int main() {
    const stage::descriptor_pair wiring = stage::wire_up<tul::wire::WORD_COUNT>();
    write_fd = wiring.write_fd;
    exit(stage::read_lines(wiring.read_fd, count_words).status);
}

}  // namespace word_count

int main() { return word_count::main(); }
