// Formatted output on a descriptor. It gathers the text in a buffer on the
// stack and hands it to transmit whenever the buffer fills and at the end, so
// a kept line and its newline usually leave in one write; nothing stays
// behind when it returns, and it never touches the allocator.
#include <tul/host.h>

#include <cstdarg>

namespace tul {
namespace {

class text_writer {
public:
    // buf_ is left as it is: only its first used_ bytes are ever read.
    // cppcheck-suppress uninitMemberVar
    explicit text_writer(int fd) : fd_(fd) {}

    void put(const char* s, size_t n) {
        if (failed_) return;
        if (n > sizeof buf_ - used_) {
            flush();
            if (n >= sizeof buf_) {
                send(s, n);
                return;
            }
        }
        for (size_t i = 0; i < n; ++i) buf_[used_ + i] = s[i];
        used_ += n;
    }

    void put_unsigned(std::uint32_t v) {
        char digits[10];
        size_t n = 0;
        do {
            digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        put(digits + sizeof digits - n, n);
    }

    void put_signed(std::int32_t v) {
        if (v < 0) {
            put("-", 1);
            // Negated in unsigned arithmetic: the most negative value has no
            // positive counterpart.
            put_unsigned(0u - static_cast<std::uint32_t>(v));
        } else {
            put_unsigned(static_cast<std::uint32_t>(v));
        }
    }

    // Writes out what is buffered; the result is what printf returns.
    int finish() {
        flush();
        return failed_ ? -1 : static_cast<int>(written_);
    }

private:
    void flush() {
        send(buf_, used_);
        used_ = 0;
    }

    void send(const char* s, size_t n) {
        while (n > 0 && !failed_) {
            size_t sent = 0;
            if (transmit(fd_, s, n, &sent) != 0 || sent == 0) {
                failed_ = true;
                return;
            }
            s += sent;
            n -= sent;
            written_ += sent;
        }
    }

    int fd_;
    char buf_[2048];
    size_t used_ = 0;
    size_t written_ = 0;
    bool failed_ = false;
};

size_t length_of(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

}  // namespace

// The host interface fixes this signature: the system's callers pass a
// format and its values the C way.
// NOLINTNEXTLINE(cert-dcl50-cpp)
int printf(int fd, const char* format, ...) {
    if (format == nullptr) return -1;
    text_writer out(fd);
    va_list args;
    va_start(args, format);
    const char* run = format;  // start of the literal text not yet written
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        const char conv = p[1];
        if (conv != 's' && conv != 'u' && conv != 'd' && conv != '%') continue;  // written as it stands
        out.put(run, static_cast<size_t>(p - run));
        if (conv == 's') {
            const char* s = va_arg(args, const char*);
            if (s == nullptr) s = "(null)";
            out.put(s, length_of(s));
        } else if (conv == 'u') {
            out.put_unsigned(va_arg(args, std::uint32_t));
        } else if (conv == 'd') {
            out.put_signed(va_arg(args, std::int32_t));
        } else {
            out.put("%", 1);
        }
        ++p;
        run = p + 1;
    }
    va_end(args);
    out.put(run, length_of(run));
    return out.finish();
}

}  // namespace tul
