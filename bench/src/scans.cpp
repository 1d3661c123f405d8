// The byte scans of the line stream (tul/lines.h) on real lines, each against
// its other form: the finders and the count, written there a word at a time,
// against the C library's memchr and memrchr and the C++ library's
// std::count; the search, the C library's memmem there, against a search
// written here by hand that skips, and on lines alone against one that looks
// first for the pattern's rarest byte.
//
//   scans FILE ROUNDS PATTERN...
//
// FILE is cut into pieces of 64 KiB, each ending at its last newline, as the
// stages and pipeline-host meet the text. Every measurement runs both forms
// over the whole file in turn, ROUNDS times, and prints one line of fields
// apart by tabs: what it does, the form of tul/lines.h, the other form, the
// bytes, and the median processor seconds of each form (processor time, so
// that other work on the machine counts less). Both forms must give the same
// answers; a difference ends the program with status 2. Built 32-bit as the
// products are, and for this machine (scans_native).
#include <tul/lines.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <time.h>
#include <vector>

namespace {

namespace lines = tul::lines;

// ---- The forms written by hand ------------------------------------------------------

namespace by_hand {

// A search that moves on after a failed comparison by as much as the byte
// under the pattern's last position allows.
class skipping_search {
public:
    explicit skipping_search(std::string_view pattern) : pattern_(pattern) {
        for (std::uint16_t& s : shift_) s = static_cast<std::uint16_t>(pattern.size());
        for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
            shift_[static_cast<unsigned char>(pattern[i])] = static_cast<std::uint16_t>(pattern.size() - 1 - i);
    }

    const char* find(const char* from, const char* to) const {
        const std::size_t n = pattern_.size();
        if (n == 0) return from;
        if (to - from < static_cast<std::ptrdiff_t>(n)) return nullptr;
        if (n == 1) return lines::find_byte(from, to, pattern_[0]);
        const char last = pattern_[n - 1];
        for (const char* at = from; at <= to - n;) {
            const char under = at[n - 1];
            if (under == last && std::memcmp(at, pattern_.data(), n - 1) == 0) return at;
            at += shift_[static_cast<unsigned char>(under)];
        }
        return nullptr;
    }

private:
    std::string_view pattern_;
    std::uint16_t shift_[256];
};

// Bytes of text, the commonest first.
constexpr std::string_view COMMON_BYTES = " etaoinsrhldcumfpgwybv,.k_-()\t;*=/\"'";

constexpr std::array<std::uint8_t, 256> rarity_table() {
    std::array<std::uint8_t, 256> rank{};
    for (std::uint8_t& r : rank) r = static_cast<std::uint8_t>(COMMON_BYTES.size());
    for (std::size_t i = 0; i < COMMON_BYTES.size(); ++i)
        rank[static_cast<unsigned char>(COMMON_BYTES[i])] = static_cast<std::uint8_t>(i);
    return rank;
}

constexpr std::array<std::uint8_t, 256> RARITY = rarity_table();

// One line's search: only the offsets where the pattern's rarest byte in
// text stands are compared.
bool occurs(std::string_view pattern, const char* line, std::size_t length) {
    if (pattern.empty()) return true;
    if (pattern.size() > length) return false;
    std::size_t k = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i)
        if (RARITY[static_cast<unsigned char>(pattern[i])] > RARITY[static_cast<unsigned char>(pattern[k])]) k = i;
    const char* last = line + (length - pattern.size()) + k;
    for (const char* at = line + k; at <= last; ++at) {
        at = lines::find_byte(at, last + 1, pattern[k]);
        if (at == nullptr) return false;
        if (std::memcmp(at - k, pattern.data(), pattern.size()) == 0) return true;
    }
    return false;
}

}  // namespace by_hand

// ---- The C library's finders ---------------------------------------------------------

namespace library {

const char* find_byte(const char* from, const char* to, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
}

const char* find_last_byte(const char* from, const char* to, char c) {
    return static_cast<const char*>(::memrchr(from, c, static_cast<std::size_t>(to - from)));
}

}  // namespace library

// ---- The measurements -------------------------------------------------------------------

struct piece {
    const char* from;
    const char* to;
};

// Pieces of at most 64 KiB, each ending after a newline.
std::vector<piece> pieces_of(const std::string& text) {
    std::vector<piece> pieces;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        const char* cut = std::min(end, at + tul::wire::PIPE_CAPACITY);
        const char* nl = lines::find_last_byte(at, cut, '\n');
        const char* stop = nl != nullptr ? nl + 1 : cut;
        pieces.push_back({at, stop});
        at = stop;
    }
    return pieces;
}

// Every line of the pieces, without its newline.
std::vector<std::string_view> lines_of(const std::vector<piece>& pieces) {
    std::vector<std::string_view> found;
    for (const piece& p : pieces) {
        for (const char* at = p.from; at < p.to;) {
            const char* nl = lines::find_byte(at, p.to, '\n');
            const char* end = nl != nullptr ? nl : p.to;
            found.emplace_back(at, static_cast<std::size_t>(end - at));
            at = end + 1;
        }
    }
    return found;
}

double processor_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_of(std::uint64_t (*run)(const void*), const void* job, std::uint64_t& answer) {
    const double start = processor_seconds();
    answer = run(job);
    return processor_seconds() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct context {
    const std::vector<piece>* pieces;
    const std::vector<std::string_view>* lines;
    std::string_view pattern;
};

// One measurement: what it does, the names of its two forms, and each form
// as a function of the context that gives an answer to compare.
struct measurement {
    std::string what;
    std::string ours_form;
    std::string other_form;
    std::uint64_t (*ours)(const void*);
    std::uint64_t (*other)(const void*);
    std::string_view pattern;
};

const context& ctx(const void* c) { return *static_cast<const context*>(c); }

template <const char* (*Find)(const char*, const char*, char)>
std::uint64_t every_newline(const void* c) {
    std::uint64_t sum = 0;
    for (const piece& p : *ctx(c).pieces)
        for (const char* at = p.from; (at = Find(at, p.to, '\n')) != nullptr; ++at) sum += 1;
    return sum;
}

template <const char* (*Find)(const char*, const char*, char)>
std::uint64_t no_nul(const void* c) {
    std::uint64_t found = 0;
    for (const piece& p : *ctx(c).pieces) found += Find(p.from, p.to, '\0') != nullptr ? 1 : 0;
    return found;
}

// The start of the line around every 64th byte, as the stages look back
// from a place the search found: the newline before it, at most LINE_SIZE
// bytes back.
template <const char* (*FindLast)(const char*, const char*, char)>
std::uint64_t line_starts(const void* c) {
    constexpr std::size_t STEP = 64;
    std::uint64_t sum = 0;
    for (const piece& p : *ctx(c).pieces)
        for (const char* mark = p.from + lines::LINE_SIZE; mark <= p.to; mark += STEP) {
            const char* nl = FindLast(mark - lines::LINE_SIZE, mark, '\n');
            sum += nl != nullptr ? static_cast<std::uint64_t>(mark - nl) : 0;
        }
    return sum;
}

std::uint64_t count_ours(const void* c) {
    std::uint64_t sum = 0;
    for (const piece& p : *ctx(c).pieces) sum += lines::count_byte(p.from, p.to, '\n');
    return sum;
}

std::uint64_t count_std(const void* c) {
    std::uint64_t sum = 0;
    for (const piece& p : *ctx(c).pieces) sum += static_cast<std::uint64_t>(std::count(p.from, p.to, '\n'));
    return sum;
}

// Every place of the pattern in every piece, as the block filter looks.
std::uint64_t search_ours(const void* c) {
    const std::string_view pattern = ctx(c).pattern;
    std::uint64_t sum = 0;
    for (const piece& p : *ctx(c).pieces)
        for (const char* at = p.from;
             (at = lines::find_text(at, p.to, pattern.data(), pattern.size())) != nullptr; ++at)
            sum += static_cast<std::uint64_t>(at - p.from);
    return sum;
}

std::uint64_t search_by_hand(const void* c) {
    const by_hand::skipping_search search(ctx(c).pattern);
    std::uint64_t sum = 0;
    for (const piece& p : *ctx(c).pieces)
        for (const char* at = p.from; (at = search.find(at, p.to)) != nullptr; ++at)
            sum += static_cast<std::uint64_t>(at - p.from);
    return sum;
}

// The pattern looked for in each line on its own, as a stage's line handler
// does.
std::uint64_t line_search_ours(const void* c) {
    const std::string_view pattern = ctx(c).pattern;
    std::uint64_t found = 0;
    for (const std::string_view line : *ctx(c).lines)
        found += lines::find_text(line.data(), line.data() + line.size(), pattern.data(), pattern.size()) != nullptr;
    return found;
}

std::uint64_t line_search_by_hand(const void* c) {
    std::uint64_t found = 0;
    for (const std::string_view line : *ctx(c).lines)
        found += by_hand::occurs(ctx(c).pattern, line.data(), line.size()) ? 1 : 0;
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: scans FILE ROUNDS PATTERN...\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int rounds = std::max(1, std::atoi(argv[2]));
    const std::vector<piece> pieces = pieces_of(text);
    const std::vector<std::string_view> all_lines = lines_of(pieces);

    std::vector<measurement> plan = {
        {"every newline in turn", "by hand", "memchr", every_newline<lines::find_byte>,
         every_newline<library::find_byte>, ""},
        {"a NUL looked for in each piece", "by hand", "memchr", no_nul<lines::find_byte>, no_nul<library::find_byte>,
         ""},
        {"the line start before every 64th byte", "by hand", "memrchr", line_starts<lines::find_last_byte>,
         line_starts<library::find_last_byte>, ""},
        {"newlines counted", "by hand", "std::count", count_ours, count_std, ""},
    };
    for (int i = 3; i < argc; ++i) {
        const std::string quoted = std::string("'") + argv[i] + "'";
        plan.push_back({"every " + quoted + " in each piece", "memmem", "skipping search by hand", search_ours,
                        search_by_hand, argv[i]});
        plan.push_back({quoted + " in each line alone", "memmem", "rarest byte first by hand", line_search_ours,
                        line_search_by_hand, argv[i]});
    }

    for (const measurement& m : plan) {
        const context c{&pieces, &all_lines, m.pattern};
        std::vector<double> ours, other;
        for (int r = 0; r < rounds; ++r) {
            std::uint64_t a = 0, b = 0;
            ours.push_back(seconds_of(m.ours, &c, a));
            other.push_back(seconds_of(m.other, &c, b));
            if (a != b) {
                std::fprintf(stderr, "scans: %s: the forms disagree (%llu, %llu)\n", m.what.c_str(),
                             static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
                return 2;
            }
        }
        std::printf("%s\t%s\t%s\t%zu\t%.6f\t%.6f\n", m.what.c_str(), m.ours_form.c_str(), m.other_form.c_str(),
                    text.size(), median(ours), median(other));
    }
    return 0;
}
