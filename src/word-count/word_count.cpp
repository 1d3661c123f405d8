// word-count: counts the words of its whole input and, when the input ends,
// writes the count as one line.
#include <cstdint>
#include <stage/stage.h>

namespace word_count {

// The pair's write descriptor, set before anything is written.
int write_fd = -1;
// Words seen so far; 32 bits, like every number on the system's wire.
std::uint32_t words = 0;

// The newline never reaches a line and NUL ends it, so these are all the
// bytes that can part two words. Any other byte, 0x80 to 0xFF included, is
// part of a word.
constexpr bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A word is a maximal run of non-separator bytes; a line's end ends one too.
void count_words(const char* line, tul::size_t length, unsigned int /*number*/) {
    bool in_word = false;
    for (tul::size_t i = 0; i < length; ++i) {
        const bool separator = is_separator(line[i]);
        if (!separator && !in_word) ++words;
        in_word = !separator;
    }
}

// The count goes out however the input ended, then the marker.
[[noreturn]] void exit(int status) {
    tul::printf(write_fd, "%u\n", words);
    stage::end_stream(write_fd, status);
}

int main() {
    const stage::descriptor_pair wiring = stage::wire_up<tul::wire::WORD_COUNT>();
    write_fd = wiring.write_fd;
    exit(stage::read_lines(wiring.read_fd, count_words).status);
}

}  // namespace word_count

int main() { return word_count::main(); }
