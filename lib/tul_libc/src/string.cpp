// String routines. Where they differ from the familiar ones (null arguments,
// unsigned comparison, high bytes never found in a set) the header says so.
#include <tul/libc.h>
#include <tul/malloc.h>

namespace tul {
namespace {

// strtok's saved position: one per process.
char* strtok_position = nullptr;

// strspn and strcspn hand each byte to strchr as a signed value, so bytes
// 0x80..0xFF fall outside strchr's range and are never found in a set.
bool in_set(const char* set, char c) { return strchr(set, static_cast<signed char>(c)) != nullptr; }

}  // namespace

int strcmp(const char* s1, const char* s2) {
    if (s1 == nullptr || s2 == nullptr) return 0;
    const auto* a = reinterpret_cast<const unsigned char*>(s1);
    const auto* b = reinterpret_cast<const unsigned char*>(s2);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a - *b;
}

int strncmp(const char* s1, const char* s2, size_t dstsize) {
    if (s1 == nullptr || s2 == nullptr) return 0;
    const auto* a = reinterpret_cast<const unsigned char*>(s1);
    const auto* b = reinterpret_cast<const unsigned char*>(s2);
    for (size_t i = 0; i < dstsize; ++i)
        if (a[i] != b[i]) return a[i] - b[i];
    return 0;
}

size_t strlcpy(char* dst, const char* src, size_t dstsize) {
    if (dst == nullptr || src == nullptr || dstsize == 0) return 0;
    size_t n = 0;
    while (n + 1 < dstsize && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n;
}

size_t strlcat(char* dst, const char* src, size_t dstsize) {
    if (dst == nullptr || src == nullptr || dstsize == 0) return 0;
    size_t len = 0;
    while (len < dstsize && dst[len] != '\0') ++len;
    if (len == dstsize) return dstsize;  // no room, and no terminator inside dstsize
    return len + strlcpy(dst + len, src, dstsize - len);
}

char* strchr(const char* s, int c) {
    if (s == nullptr || c < 0 || c > 255) return nullptr;
    for (;; ++s) {
        if (static_cast<unsigned char>(*s) == c) return const_cast<char*>(s);
        if (*s == '\0') return nullptr;
    }
}

size_t strspn(const char* s1, const char* s2) {
    if (s1 == nullptr || s2 == nullptr) return 0;
    size_t ret = 0;
    while (s1[ret] != '\0' && in_set(s2, s1[ret])) ++ret;
    return ret;
}

size_t strcspn(const char* s1, const char* s2) {
    if (s1 == nullptr || s2 == nullptr) return 0;
    size_t ret = 0;
    while (s1[ret] != '\0' && !in_set(s2, s1[ret])) ++ret;
    return ret;
}

char* strtok(char* str, const char* sep) {
    char*& p = strtok_position;
    if (str != nullptr) p = str;
    if (p == nullptr || sep == nullptr) return nullptr;
    char* token = p + strspn(p, sep);
    p = token + strcspn(token, sep);
    if (p == token) {
        p = nullptr;
        return nullptr;
    }
    if (*p != '\0') {
        *p = '\0';
        ++p;
    } else {
        p = nullptr;
    }
    return token;
}

char* strdup(const char* src) {
    if (src == nullptr) return nullptr;
    const size_t size = strlen(src) + 1;
    auto* copy = static_cast<char*>(malloc(size));
    if (copy == nullptr) return nullptr;
    memcpy(copy, src, size);
    return copy;
}

}  // namespace tul
