// The memory and string routines against plain models written here from their
// contracts: null arguments, signed and unsigned bytes, bounded copies, the
// saved position of strtok. Every area lives on the heap at its exact size, so
// that a read or write one byte outside it is reported.
//
// Input: operations until the input is used up, each a selector byte and then
// its own arguments.
#include "fuzz.h"

#include <tul/libc.h>
#include <tul/malloc.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// An area of exactly `bytes.size()` bytes; as a string it needs a zero byte
// of its own among them.
class area {
public:
    explicit area(const std::string& bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    char* get() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string contents() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

// A NUL-terminated string from the input; it may hold more zero bytes.
area text(fuzz::input& in) { return area(in.run() + '\0'); }

int unsigned_byte(char c) { return static_cast<unsigned char>(c); }
int signed_byte(char c) { return static_cast<signed char>(c); }

// A value of `c` for strchr: mostly a byte, sometimes out of range.
int char_value(fuzz::input& in) {
    switch (in.byte() % 4) {
    case 0: return static_cast<int>(in.number(UINT32_MAX));
    case 1: return static_cast<int>(in.number(600)) - 300;
    default: return in.byte();
    }
}

// ---- models --------------------------------------------------------------------------

// strchr's model: the index of the first byte equal to `c` in the string at
// `s`, the terminating zero included; none for a `c` outside 0..255.
std::optional<std::size_t> model_strchr(const char* s, int c) {
    if (c < 0 || c > 255) return std::nullopt;
    for (std::size_t i = 0;; ++i) {
        if (unsigned_byte(s[i]) == c) return i;
        if (s[i] == '\0') return std::nullopt;
    }
}

// Each byte goes to strchr as a signed value, so 0x80..0xFF is never found.
bool model_in_set(const char* set, char c) { return model_strchr(set, signed_byte(c)).has_value(); }

std::size_t model_span(const char* s, const char* set, bool inside) {
    std::size_t n = 0;
    while (s[n] != '\0' && model_in_set(set, s[n]) == inside) ++n;
    return n;
}

// ---- memory primitives ---------------------------------------------------------------------

void check_memset(fuzz::input& in) {
    area a(in.run());
    const auto c = static_cast<int>(in.number(UINT32_MAX));
    if (in.byte() % 16 == 0) {
        fuzz::expect(tul::memset(nullptr, c, a.size()) == nullptr, "memset of null gave non-null");
        return;
    }
    fuzz::expect(tul::memset(a.get(), c, a.size()) == a.get(), "memset did not return its area");
    fuzz::expect(a.contents() == std::string(a.size(), static_cast<char>(c)), "memset stored the wrong bytes");
}

void check_memcpy(fuzz::input& in) {
    const std::string source = in.run();
    const std::size_t n = source.empty() ? 0 : in.number(static_cast<std::uint32_t>(source.size()));
    if (in.byte() % 2 == 0) {
        area from(source);
        area to(std::string(n, '\x7E'));
        fuzz::expect(tul::memcpy(to.get(), from.get(), n) == to.get(), "memcpy did not return its destination");
        fuzz::expect(to.contents() == source.substr(0, n), "memcpy copied the wrong bytes");
        return;
    }
    // Within one area, the destination before the source: a forward copy.
    const std::size_t shift = source.size() - n;
    area both(source);
    std::string expected = source;
    for (std::size_t i = 0; i < n; ++i) expected[i] = expected[i + shift];
    tul::memcpy(both.get(), both.get() + shift, n);
    fuzz::expect(both.contents() == expected, "memcpy to an earlier overlapping area was not exact");
}

void check_memcmp(fuzz::input& in) {
    area a(in.run()), b(in.run());
    const std::size_t n = in.number(static_cast<std::uint32_t>(std::min(a.size(), b.size())));
    int expected = 0;
    for (std::size_t i = 0; i < n && expected == 0; ++i) expected = signed_byte(a.get()[i]) - signed_byte(b.get()[i]);
    fuzz::expect(tul::memcmp(a.get(), b.get(), n) == expected, "memcmp gave the wrong result");
}

void check_strlen(fuzz::input& in) {
    area s = text(in);
    fuzz::expect(tul::strlen(s.get()) == std::string(s.get()).size(), "strlen counted wrongly");
    fuzz::expect(tul::strlen(nullptr) == 0, "strlen of null was not 0");
}

// ---- comparison -------------------------------------------------------------------------------

void check_strcmp(fuzz::input& in) {
    area a = text(in), b = text(in);
    std::size_t i = 0;
    while (a.get()[i] != '\0' && a.get()[i] == b.get()[i]) ++i;
    const int expected = unsigned_byte(a.get()[i]) - unsigned_byte(b.get()[i]);
    fuzz::expect(tul::strcmp(a.get(), b.get()) == expected, "strcmp gave the wrong result");
    fuzz::expect(tul::strcmp(nullptr, b.get()) == 0 && tul::strcmp(a.get(), nullptr) == 0,
                 "strcmp with null was not 0");
}

void check_strncmp(fuzz::input& in) {
    area a(in.run()), b(in.run());
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t n = in.number(static_cast<std::uint32_t>(std::max(a.size(), b.size()) + 2));
    int expected = 0;
    std::size_t i = 0;
    for (; i < n && i < shorter && expected == 0; ++i) expected = unsigned_byte(a.get()[i]) - unsigned_byte(b.get()[i]);
    // Both must hold n bytes, or differ before the shorter one ends.
    if (expected == 0 && n > shorter) n = shorter;
    fuzz::expect(tul::strncmp(a.get(), b.get(), n) == expected, "strncmp gave the wrong result");
    fuzz::expect(tul::strncmp(nullptr, b.get(), n) == 0 && tul::strncmp(a.get(), nullptr, n) == 0,
                 "strncmp with null was not 0");
}

// ---- bounded copy and append ------------------------------------------------------------------

constexpr char UNTOUCHED = '\x5A';

void check_strlcpy(fuzz::input& in) {
    area src = text(in);
    const std::size_t dstsize = in.byte() % 40;
    area dst(std::string(dstsize, UNTOUCHED));
    const std::string s(src.get());
    std::string expected = dst.contents();
    std::size_t copied = 0;
    if (dstsize > 0) {
        copied = std::min(s.size(), dstsize - 1);
        expected.replace(0, copied + 1, s.substr(0, copied) + '\0');
    }
    fuzz::expect(tul::strlcpy(dst.get(), src.get(), dstsize) == copied, "strlcpy gave the wrong count");
    fuzz::expect(dst.contents() == expected, "strlcpy wrote the wrong bytes");
    fuzz::expect(tul::strlcpy(nullptr, src.get(), dstsize) == 0 && tul::strlcpy(dst.get(), nullptr, dstsize) == 0,
                 "strlcpy with null was not 0");
    fuzz::expect(dst.contents() == expected, "strlcpy with null wrote");
}

void check_strlcat(fuzz::input& in) {
    area src = text(in);
    // The destination's bytes as they come: its zero byte may be missing.
    area dst(in.run());
    const std::size_t dstsize = dst.size();
    const std::string s(src.get());
    std::string expected = dst.contents();
    const std::size_t length = expected.find('\0');
    std::size_t result = 0;
    if (dstsize == 0) {
        result = 0;
    } else if (length == std::string::npos) {
        result = dstsize;  // no zero byte within dstsize: nothing is written
    } else {
        const std::size_t copied = std::min(s.size(), dstsize - length - 1);
        expected.replace(length, copied + 1, s.substr(0, copied) + '\0');
        result = length + copied;
    }
    fuzz::expect(tul::strlcat(dst.get(), src.get(), dstsize) == result, "strlcat gave the wrong count");
    fuzz::expect(dst.contents() == expected, "strlcat wrote the wrong bytes");
    fuzz::expect(tul::strlcat(nullptr, src.get(), dstsize) == 0 && tul::strlcat(dst.get(), nullptr, dstsize) == 0,
                 "strlcat with null was not 0");
}

// ---- search ----------------------------------------------------------------------------------------

void check_strchr(fuzz::input& in) {
    area s = text(in);
    const int c = char_value(in);
    const std::optional<std::size_t> at = model_strchr(s.get(), c);
    const char* got = tul::strchr(s.get(), c);
    fuzz::expect(at ? got == s.get() + *at : got == nullptr, "strchr found the wrong byte");
    fuzz::expect(tul::strchr(nullptr, c) == nullptr, "strchr of null was not null");
}

void check_spans(fuzz::input& in) {
    area s = text(in), set = text(in);
    fuzz::expect(tul::strspn(s.get(), set.get()) == model_span(s.get(), set.get(), true), "strspn counted wrongly");
    fuzz::expect(tul::strcspn(s.get(), set.get()) == model_span(s.get(), set.get(), false), "strcspn counted wrongly");
    fuzz::expect(tul::strspn(nullptr, set.get()) == 0 && tul::strspn(s.get(), nullptr) == 0 &&
                     tul::strcspn(nullptr, set.get()) == 0 && tul::strcspn(s.get(), nullptr) == 0,
                 "a span with null was not 0");
}

// strtok's model: the string split in a copy of its own, the saved position
// an index or none.
struct model_strtok {
    std::string buf;
    std::optional<std::size_t> p;

    std::optional<std::size_t> next(bool restart, const char* sep) {
        if (restart) p = 0;
        if (!p || sep == nullptr) return std::nullopt;
        const std::size_t token = *p + model_span(buf.c_str() + *p, sep, true);
        std::size_t end = token + model_span(buf.c_str() + token, sep, false);
        if (end == token) {
            p.reset();
            return std::nullopt;
        }
        if (buf[end] != '\0') {
            buf[end] = '\0';
            p = end + 1;
        } else {
            p.reset();
        }
        return token;
    }
};

// Always starts a new string: the position saved by an earlier input points
// into an area that is gone.
void check_strtok(fuzz::input& in) {
    area s = text(in);
    model_strtok model{s.contents(), std::nullopt};
    const std::size_t calls = 1 + in.byte() % 8;
    for (std::size_t k = 0; k < calls; ++k) {
        const bool null_sep = in.byte() % 16 == 0;
        area sep = text(in);
        const char* sep_arg = null_sep ? nullptr : sep.get();
        const std::optional<std::size_t> at = model.next(k == 0, sep_arg);
        const char* got = tul::strtok(k == 0 ? s.get() : nullptr, sep_arg);
        fuzz::expect(at ? got == s.get() + *at : got == nullptr, "strtok returned the wrong token");
        fuzz::expect(s.contents() == model.buf, "strtok changed the string wrongly");
    }
}

void check_strdup(fuzz::input& in) {
    area s = text(in);
    char* copy = tul::strdup(s.get());
    fuzz::expect(copy != nullptr && copy != s.get(), "strdup gave no new area");
    fuzz::expect(std::string(copy) == std::string(s.get()), "strdup copied the wrong bytes");
    tul::free(copy);
    fuzz::expect(tul::strdup(nullptr) == nullptr, "strdup of null was not null");
    fuzz::expect(tul::fuzz_seam::live_pages() == 0, "freeing a copy did not give its page back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    tul::fuzz_seam::reset();
    while (!in.empty()) {
        switch (in.byte() % 13) {
        case 0: check_memset(in); break;
        case 1: check_memcpy(in); break;
        case 2: check_memcmp(in); break;
        case 3: check_strlen(in); break;
        case 4: check_strcmp(in); break;
        case 5: check_strncmp(in); break;
        case 6: check_strlcpy(in); break;
        case 7: check_strlcat(in); break;
        case 8: check_strchr(in); break;
        case 9: check_spans(in); break;
        case 10: check_strtok(in); break;
        case 11: check_strdup(in); break;
        default: check_strcmp(in); break;
        }
    }
    return 0;
}
