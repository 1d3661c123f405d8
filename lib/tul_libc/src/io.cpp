// Descriptor I/O over the host calls. Reads ask for one byte per call so that
// no reader ever takes a byte that belongs to the next reader of a shared
// descriptor; failures of the fixed-count routines end the process.
#include <tul/libc.h>
#include <tul/wire.h>

namespace tul {

namespace status = wire::runtime_status;

int read_until(int fd, char* buf, unsigned int size, char endchar) {
    unsigned int total = 0;
    for (;;) {
        char ch;
        size_t got = 0;
        if (receive(fd, &ch, 1, &got) != 0 || got == 0) return -1;
        // The delimiter test comes first: a line of exactly `size` bytes fits.
        if (ch == endchar) return static_cast<int>(total);
        if (total >= size) return -1;
        buf[total++] = ch;
    }
}

size_t receive_all(int fd, void* buf, size_t size) {
    auto* bytes = static_cast<char*>(buf);
    size_t offset = 0;
    while (offset < size) {
        size_t received = 0;
        const int ret = receive(fd, bytes + offset, 1, &received);
        if (ret != 0) {
            printf(2, "got error reading from %u: %u\n", fd, ret);
            err(status::RECEIVE_FAILED, "receive failed (got err)\n");
        }
        if (received == 0) {
            printf(2, "received nothing from %u: %u\n", fd, ret);
            err(status::RECEIVE_ENDED, "receive failed\n");
        }
        ++offset;
    }
    return offset;
}

int transmit_all(int fd, const void* s, size_t size) {
    const auto* bytes = static_cast<const char*>(s);
    size_t total_sent = 0;
    while (total_sent < size) {
        size_t sent = 0;
        const int ret = transmit(fd, bytes + total_sent, size - total_sent, &sent);
        if (ret > 0 || sent == 0) {
            printf(2, "tried writing to %d\n", fd);
            err(status::TRANSMIT_FAILED, "transmit failed\n");
        }
        total_sent += sent;
    }
    return 1;
}

int transmit_str(int fd, const char* s) { return transmit_all(fd, s, strlen(s)); }

void err(unsigned int id, const char* str) {
    // Straight to the host: going through transmit_all could fail again and
    // report again without end.
    size_t left = strlen(str);
    while (left > 0) {
        size_t sent = 0;
        if (transmit(2, str, left, &sent) != 0 || sent == 0) break;
        str += sent;
        left -= sent;
    }
    _terminate(id);
}

void sleep(int seconds) {
    timeval tv{seconds, 0};
    fdwait(0, nullptr, nullptr, &tv, nullptr);
}

}  // namespace tul
