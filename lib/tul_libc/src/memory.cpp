// Memory primitives: plain byte loops, first byte to last.
#include <tul/libc.h>

namespace tul {

void* memset(void* b, int c, size_t len) {
    if (b == nullptr) return nullptr;
    auto* p = static_cast<unsigned char*>(b);
    // Only the low eight bits of `c` are stored: 0x141 fills with 0x41.
    const auto byte = static_cast<unsigned char>(c);
    for (size_t i = 0; i < len; ++i) p[i] = byte;
    return b;
}

// The ranges must not overlap: with `dst` inside the source, later reads would see bytes already
// overwritten.
void* memcpy(void* dst, const void* src, size_t size) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < size; ++i) d[i] = s[i];
    return dst;
}

// Bytes compare as signed, unlike in strcmp: 0x80 against 0x7F gives -128 - 127 = -255.
int memcmp(const void* buf1, const void* buf2, size_t size) {
    const auto* a = static_cast<const signed char*>(buf1);
    const auto* b = static_cast<const signed char*>(buf2);
    for (size_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return a[i] - b[i];
    return 0;
}

size_t strlen(const char* s) {
    // A null string counts as empty.
    if (s == nullptr) return 0;
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

}  // namespace tul
