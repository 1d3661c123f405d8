// The host calls over Linux but fdwait (fdwait.cpp), _terminate
// (terminate.cpp) and printf (printf.cpp): each checks what it is asked,
// lets the seam answer first (seam.h), and goes to the platform's calls
// (platform.h) through the read-ahead (read_ahead.h) or the held output
// (write_behind.h) where the descriptor has them. What a read of descriptor 0
// finds is told to the launcher (input_end.h).
#include <tul/host.h>

#include "input_end.h"
#include "platform.h"
#include "read_ahead.h"
#include "seam.h"
#include "write_behind.h"

#include <cerrno>
#include <cstdint>

namespace tul {
namespace {

// A receive on a descriptor that is not read ahead: exactly the bytes asked
// for, with one read. Kept out of receive so that receive stays small.
[[gnu::noinline]] int receive_exactly(int fd, void* buf, size_t count, size_t* rx_bytes) {
    size_t got = 0;
    write_behind::before_read(fd);
    if (const int e = platform::read(fd, buf, count, got); e != 0) return e;
    input_end::after_read(fd, count, got);
    if (rx_bytes != nullptr) *rx_bytes = got;
    return 0;
}

}  // namespace

int transmit(int fd, const void* buf, size_t count, size_t* tx_bytes) {
    if (const int e = seam::planned_error(seam::host_call::transmit); e != 0) return e;
    if (write_behind::holds(fd)) return write_behind::transmit(buf, count, tx_bytes);
    size_t sent = 0;
    const int e = platform::write(fd, buf, count, sent);
    if (e == 0 && tx_bytes != nullptr) *tx_bytes = sent;
    return e;
}

int receive(int fd, void* buf, size_t count, size_t* rx_bytes) {
    if (const int e = seam::planned_error(seam::host_call::receive); e != 0) return e;
    // On a descriptor read ahead the library's one-byte requests are nearly
    // always served from the buffer, and this test is all they cost. Any
    // more here and receive is no longer inlined into the byte loop.
    if (const int slot = read_ahead::slot_of(fd); slot >= 0 && count > 0)
        return read_ahead::receive(slot, fd, buf, count, rx_bytes);
    return receive_exactly(fd, buf, count, rx_bytes);
}

int lend_input(int fd, const char** bytes, size_t* count) {
    const int slot = read_ahead::lent_slot(fd);
    if (slot < 0) return ENOTSUP;
    if (bytes == nullptr) return 0;
    if (const int e = seam::planned_error(seam::host_call::receive); e != 0) return e;
    return read_ahead::lend(slot, fd, bytes, count);
}

void take_lent(int fd, size_t count) {
    if (const int slot = read_ahead::lent_slot(fd); slot >= 0) read_ahead::take(slot, count);
}

int allocate(size_t length, int is_executable, void** addr) {
    if (const int e = seam::planned_error(seam::host_call::allocate); e != 0) return e;
    // Executable pages are never handed out: no program of the system runs code
    // it made.
    if (length == 0 || length % PAGE_SIZE != 0 || is_executable != 0 || addr == nullptr)
        return EINVAL;
    return platform::map_pages(length, *addr);
}

int deallocate(void* addr, size_t length) {
    if (addr == nullptr || reinterpret_cast<std::uintptr_t>(addr) % PAGE_SIZE != 0 || length == 0)
        return EINVAL;
    return platform::unmap_pages(addr, length);
}

}  // namespace tul
