// The host's calls for the fuzz targets (see fuzz_seam.h), in place of the
// host layer's files over Linux. Nothing here touches a real descriptor or
// ends the process.
#include "fuzz_seam.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace tul {
namespace {

constexpr size_t DEFAULT_PAGE_BUDGET = 1024;  // 4 MiB: far above what a program holds

struct input_stream {
    std::string bytes;
    size_t taken = 0;
    int error_at_end = 0;
    std::vector<size_t> pauses;  // offsets where the next byte is not there yet
    bool lent = false;           // lend_input shows its bytes up to the next pause
};

struct output_stream {
    std::string bytes;
    size_t capacity = SIZE_MAX;
    int error = 0;
};

struct host_state {
    std::map<int, input_stream> inputs;
    std::map<int, output_stream> outputs;
    size_t write_chunk = SIZE_MAX;
    long slept = 0;
    size_t page_budget = DEFAULT_PAGE_BUDGET;
    size_t refused = 0;
};

host_state host;
// Kept across reset: a target checks that every page comes back.
std::map<void*, size_t> live_chunks;
size_t pages_held = 0;

output_stream* writable(int fd) {
    if (fd == 1 || fd == 2) return &host.outputs[fd];
    const auto it = host.outputs.find(fd);
    return it == host.outputs.end() ? nullptr : &it->second;
}

}  // namespace

namespace fuzz_seam {

void reset() { host = host_state{}; }

void set_input(int fd, std::string_view bytes, int error_at_end) {
    host.inputs[fd] = input_stream{std::string(bytes), 0, error_at_end, {}};
}

void pause_at(int fd, size_t offset) { host.inputs[fd].pauses.push_back(offset); }

void lend(int fd) { host.inputs[fd].lent = true; }

size_t input_left(int fd) {
    const auto it = host.inputs.find(fd);
    return it == host.inputs.end() ? 0 : it->second.bytes.size() - it->second.taken;
}

void open_output(int fd, size_t capacity, int error) { host.outputs[fd] = output_stream{{}, capacity, error}; }

void set_write_chunk(size_t bytes) { host.write_chunk = std::max<size_t>(bytes, 1); }

const std::string& output(int fd) {
    static const std::string nothing;
    const auto it = host.outputs.find(fd);
    return it == host.outputs.end() ? nothing : it->second.bytes;
}

long slept_seconds() { return host.slept; }

void set_page_budget(size_t pages) { host.page_budget = pages; }

size_t live_pages() { return pages_held; }

size_t refused_allocations() { return host.refused; }

}  // namespace fuzz_seam

void _terminate(unsigned int status) { throw fuzz_seam::terminated{status}; }

int transmit(int fd, const void* buf, size_t count, size_t* tx_bytes) {
    output_stream* out = writable(fd);
    if (out == nullptr) return EBADF;
    if (count == 0) {
        if (tx_bytes != nullptr) *tx_bytes = 0;
        return 0;
    }
    const size_t room = out->capacity - std::min(out->capacity, out->bytes.size());
    if (room == 0) return out->error != 0 ? out->error : EPIPE;
    const size_t n = std::min({count, room, host.write_chunk});
    out->bytes.append(static_cast<const char*>(buf), n);
    if (tx_bytes != nullptr) *tx_bytes = n;
    return 0;
}

int receive(int fd, void* buf, size_t count, size_t* rx_bytes) {
    const auto it = host.inputs.find(fd);
    if (it == host.inputs.end()) return EBADF;
    input_stream& in = it->second;
    const size_t n = std::min(count, in.bytes.size() - in.taken);
    if (n == 0 && count > 0 && in.error_at_end != 0) return in.error_at_end;
    std::memcpy(buf, in.bytes.data() + in.taken, n);
    in.taken += n;
    if (rx_bytes != nullptr) *rx_bytes = n;
    return 0;
}

int lend_input(int fd, const char** bytes, size_t* count) {
    const auto it = host.inputs.find(fd);
    if (it == host.inputs.end() || !it->second.lent) return ENOTSUP;
    if (bytes == nullptr) return 0;
    const input_stream& in = it->second;
    if (in.taken == in.bytes.size() && in.error_at_end != 0) return in.error_at_end;
    // One read takes what has come: the bytes up to the next pause.
    size_t end = in.bytes.size();
    for (const size_t pause : in.pauses)
        if (pause > in.taken) end = std::min(end, pause);
    *bytes = in.bytes.data() + in.taken;
    *count = end - in.taken;
    return 0;
}

void take_lent(int fd, size_t count) {
    const auto it = host.inputs.find(fd);
    if (it == host.inputs.end() || !it->second.lent) return;
    input_stream& in = it->second;
    in.taken += std::min(count, in.bytes.size() - in.taken);
}

namespace {

// Whether a receive on `fd` would return at once: it has an input and does
// not stand at one of its pauses.
bool ready_to_read(int fd) {
    const auto it = host.inputs.find(fd);
    if (it == host.inputs.end()) return false;
    const input_stream& in = it->second;
    return std::find(in.pauses.begin(), in.pauses.end(), in.taken) == in.pauses.end();
}

}  // namespace

// Two uses: sleep (nothing to watch, a time-out to pass), and a look at
// descriptors to read with a time-out, which never waits: what is not ready
// at once counts as not ready when the time-out has passed. The host
// interface fixes the signature; the write set is only tested.
// cppcheck-suppress [constParameter]
int fdwait(int nfds, fdset* readfds, fdset* writefds, const timeval* timeout, int* readyfds) {
    if (nfds < 0 || nfds > fdset::MAX_FDS || writefds != nullptr || timeout == nullptr) return EINVAL;
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return EINVAL;
    if ((nfds == 0) != (readfds == nullptr)) return EINVAL;
    int ready = 0;
    for (int fd = 0; fd < nfds; ++fd) {
        const std::uint32_t bit = 1u << (fd % 32);
        if ((readfds->bits[fd / 32] & bit) == 0) continue;
        if (ready_to_read(fd)) ++ready;
        else readfds->bits[fd / 32] &= ~bit;
    }
    if (ready == 0) host.slept += timeout->tv_sec;
    if (readyfds != nullptr) *readyfds = ready;
    return 0;
}

// Pages come from the sanitizer's heap, not from mmap, so that it sees a
// chunk's bounds: a read or write past a chunk's end, or into a chunk given
// back, is reported. What happens between the elements inside one chunk it
// cannot see; the allocator's fuzz target checks that itself.
int allocate(size_t length, int is_executable, void** addr) {
    if (length == 0 || length % PAGE_SIZE != 0 || is_executable != 0 || addr == nullptr) return EINVAL;
    const size_t pages = length / PAGE_SIZE;
    if (pages > host.page_budget - std::min(host.page_budget, pages_held)) {
        ++host.refused;
        return ENOMEM;
    }
    void* p = std::aligned_alloc(PAGE_SIZE, length);
    if (p == nullptr) return ENOMEM;
    std::memset(p, 0, length);
    live_chunks[p] = length;
    pages_held += pages;
    *addr = p;
    return 0;
}

// Only a whole chunk that allocate handed out may come back, in one piece.
int deallocate(void* addr, size_t length) {
    const auto it = live_chunks.find(addr);
    if (it == live_chunks.end() || it->second != length) return EINVAL;
    live_chunks.erase(it);
    pages_held -= length / PAGE_SIZE;
    std::free(addr);
    return 0;
}

}  // namespace tul
