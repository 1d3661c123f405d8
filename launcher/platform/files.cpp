/*
 * Answers questions about descriptors and paths by combining the wrappers of sys. The functions
 * that return int stop at the first failing call and pass its error number on. The bool ones turn
 * such a failure into false, and write_room turns it into the cautious PIPE_BUF.
 */
#include "platform/files.h"

#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdint>

namespace launcher {

int bytes_left_in_file(int fd, bool& regular, std::uint64_t& left) {
    sys::file_status status;
    if (int e = sys::status_of(fd, status)) return e;
    regular = status.kind == sys::file_kind::regular;
    if (!regular) return 0;
    std::uint64_t at = 0;
    if (int e = sys::offset(fd, at)) return e;
    // The offset may lie past the end after a seek or a truncation, where the unsigned difference
    // would wrap: size 100 at offset 150 gives 0.
    left = status.size > at ? status.size - at : 0;
    return 0;
}

int bytes_waiting(int fd, bool& known, std::uint64_t& count) {
    bool regular = false;
    if (int e = bytes_left_in_file(fd, regular, count)) return e;
    // A regular file has its count already, so the queue is asked only for the rest; a refusal
    // there clears `known` and is no error.
    known = regular || sys::bytes_queued(fd, count) == 0;
    return 0;
}

bool same_file(int a, int b) {
    sys::file_status sa, sb;
    return sys::status_of(a, sa) == 0 && sys::status_of(b, sb) == 0 && sa.device == sb.device &&
           sa.inode == sb.inode;
}

std::size_t write_room(int fd) {
    sys::file_status status;
    if (sys::status_of(fd, status) != 0) return PIPE_BUF;
    using sys::file_kind;
    if (status.kind == file_kind::regular || status.kind == file_kind::block_device ||
        (status.kind == file_kind::character_device && !sys::is_terminal(fd)))
        return SIZE_MAX;
    if (status.kind != file_kind::pipe) return PIPE_BUF;
    std::size_t capacity = 0;
    std::uint64_t queued = 0;
    // One queued byte is enough to fall back: partly filled pages take up whole slots, so capacity
    // less queued bytes may overstate the room.
    if (sys::pipe_capacity(fd, capacity) != 0 || capacity == 0 || sys::bytes_queued(fd, queued) != 0 || queued != 0)
        return PIPE_BUF;
    return capacity;
}

int check_executable(const std::string& path) {
    sys::file_status status;
    if (int e = sys::status_at(path, status)) return e;
    if (status.kind != sys::file_kind::regular) return EACCES;
    return sys::may_execute(path);
}

bool exists(const std::string& path) {
    sys::file_status status;
    return sys::status_at(path, status) == 0;
}

void close_once(int& fd) {
    if (fd < 0) return;
    sys::close_fd(fd);
    fd = -1;
}

bool is_directory(const std::string& path) {
    sys::file_status status;
    return sys::status_at(path, status) == 0 && status.kind == sys::file_kind::directory;
}

}  // namespace launcher
