/*
 * Wraps Linux calls so that 0 means success and a failure comes back as the errno value, read
 * before another call can change it. Plain questions such as is_open or own_id return their answer
 * directly. Reads, writes and wait_for start again after EINTR, while poll_fds hands it to the
 * caller. Nothing is remembered between calls here: what links the wrappers is the kernel's state,
 * such as the signal mask that must block a set before open_signal_fd serves it.
 */
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace launcher::sys {
namespace {

// The calls below report failure as -1 with errno; this turns that into the
// wrappers' convention.
int result(int r) { return r < 0 ? errno : 0; }

}  // namespace

int make_pipe(pipe_ends& ends) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    ends = {p[0], p[1]};
    return 0;
}

int move_at_or_above(int fd, int lowest, int& moved) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (copy < 0) return errno;
    ::close(fd);
    moved = copy;
    return 0;
}

int place(int from, int to) { return result(::dup2(from, to)); }

// Writes 0 over all the descriptor flags, of which Linux defines only close-on-exec. It serves a
// descriptor that already has its final number, since dup2 of a descriptor onto itself changes no
// flag.
int keep_across_exec(int fd) { return result(::fcntl(fd, F_SETFD, 0)); }

int close_fd(int fd) { return result(::close(fd)); }

int close_range(unsigned int first, unsigned int last) {
    // The raw system call needs no wrapper in the C library; a kernel that lacks it answers
    // ENOSYS.
    return result(static_cast<int>(::syscall(SYS_close_range, first, last, 0u)));
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

int fork_process(pid_t& pid) {
    const pid_t r = ::fork();
    if (r < 0) return errno;
    pid = r;
    return 0;
}

int exec(const char* path, char* const* argv, char* const* env) {
    ::execve(path, argv, env);
    return errno;
}

void quit(int status) { ::_exit(status); }

int reap_one(pid_t& pid, int& wait_status) {
    // With WNOHANG a return of 0 means that children exist but none has ended. That counts as
    // success here, so `wait_status` has a meaning only where `pid` is above 0.
    const pid_t r = ::waitpid(-1, &wait_status, WNOHANG);
    if (r < 0) return errno;
    pid = r;
    return 0;
}

int wait_for(pid_t pid, int& wait_status) {
    for (;;) {
        if (::waitpid(pid, &wait_status, 0) == pid) return 0;
        // Only an interruption leads to another wait; ECHILD, for a process that is no child or is
        // reaped already, goes back to the caller.
        if (errno != EINTR) return errno;
    }
}

int send_signal(pid_t pid, int signal) { return result(::kill(pid, signal)); }

int block_signals(const sigset_t& set) { return ::sigprocmask(SIG_BLOCK, &set, nullptr) == 0 ? 0 : errno; }

int set_signal_mask(const sigset_t& mask) {
    return ::sigprocmask(SIG_SETMASK, &mask, nullptr) == 0 ? 0 : errno;
}

int default_action(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    return result(::sigaction(signal, &action, nullptr));
}

int raise_signal(int signal) { return ::raise(signal) == 0 ? 0 : errno; }

int unblock_signals(const sigset_t& set) { return ::sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0 ? 0 : errno; }

int no_core_dumps() {
    // Both the soft and the hard limit become 0, so without privilege the process cannot raise
    // them again; children inherit them across fork and exec.
    const rlimit none{0, 0};
    return result(::setrlimit(RLIMIT_CORE, &none));
}

int pending_signals(sigset_t& set) { return result(::sigpending(&set)); }

int now(timespec& t) { return result(::clock_gettime(CLOCK_MONOTONIC, &t)); }

// A parent that ended before this call triggers no signal, so a child learns of that only by
// checking parent_id afterwards.
int on_parent_death(int signal) { return result(::prctl(PR_SET_PDEATHSIG, signal, 0, 0, 0)); }

pid_t own_id() { return ::getpid(); }

pid_t parent_id() { return ::getppid(); }

int read_some(int fd, void* buf, size_t count, size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, count);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

// Goes on after short writes: if 4 of 10 bytes are taken, `p` moves on by 4 and 6 remain. On a
// non-blocking descriptor a full pipe ends it with EAGAIN, and the caller is not told how much had
// gone out.
int write_all(int fd, const void* buf, size_t count) {
    const char* p = static_cast<const char*>(buf);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

int write_some(int fd, const void* buf, size_t count, size_t& wrote) {
    for (;;) {
        const ssize_t n = ::write(fd, buf, count);
        if (n >= 0) {
            wrote = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int set_nonblocking(int fd) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first;
    // otherwise O_APPEND, for one, would be lost.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    return result(::fcntl(fd, F_SETFL, flags | O_NONBLOCK));
}

int open_for_writing(const std::string& path, int& fd) {
    const int r = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (r < 0) return errno;
    fd = r;
    return 0;
}

int open_null(int& fd) {
    const int r = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (r < 0) return errno;
    fd = r;
    return 0;
}

int catch_signal(int signal, void (*handler)(int)) {
    struct sigaction action {};
    // The zeroed flags leave SA_RESTART out, so a waiting call that `handler` interrupts may fail
    // with EINTR. `signal` itself stays blocked while the handler runs.
    action.sa_handler = handler;
    return result(::sigaction(signal, &action, nullptr));
}

int ignore_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    return result(::sigaction(signal, &action, nullptr));
}

int open_signal_fd(const sigset_t& set, int& fd) {
    const int r = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (r < 0) return errno;
    fd = r;
    return 0;
}

int take_signal(int fd, int& signal) {
    signalfd_siginfo info{};
    size_t got = 0;
    if (int e = read_some(fd, &info, sizeof info, got)) return e;
    // Anything but one whole record is refused, so that `signal` is never set from a partly filled
    // structure.
    if (got != sizeof info) return EIO;
    signal = static_cast<int>(info.ssi_signo);
    return 0;
}

int poll_fds(pollfd* fds, nfds_t count, const timespec* timeout, int& ready) {
    // The null mask leaves the signal mask as it is during the wait.
    const int r = ::ppoll(fds, count, timeout, nullptr);
    if (r < 0) return errno;
    ready = r;
    return 0;
}

int own_executable(std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return errno;
    // readlink cuts a long path without saying so and adds no terminator. A full buffer may hold a
    // cut path, so it is refused even where the path would just have fitted.
    if (static_cast<size_t>(n) == sizeof buf) return ENAMETOOLONG;
    path.assign(buf, static_cast<size_t>(n));
    return 0;
}

int may_execute(const std::string& path) { return result(::access(path.c_str(), X_OK)); }

int open_for_reading(const std::string& path, int& fd) {
    const int r = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r < 0) return errno;
    fd = r;
    return 0;
}

// Sizes `bytes` for the whole request, fills it in pieces and cuts it to what came: with 100 bytes
// asked for and 60 left, one read gives 60, the next gives 0, and the size becomes 60. pread
// leaves the descriptor's own offset alone. After an error `bytes` still has its full size, and
// its content is not to be used.
int read_at(int fd, std::uint64_t offset, std::size_t count, std::string& bytes) {
    bytes.assign(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread64(fd, bytes.data() + got, count - got, static_cast<off64_t>(offset + got));
        if (n == 0) break;
        // An interruption passes both tests with `got` unchanged, and the loop asks for the same
        // bytes again.
        if (n < 0 && errno != EINTR) return errno;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

const char* environment_value(const char* name) { return ::getenv(name); }

int open_timer(const timespec& period, int& fd) {
    const int t = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (t < 0) return errno;
    // The first value is the interval and the second the time to the first expiry, so nothing
    // comes before one `period` has passed. A `period` of zero leaves the timer disarmed.
    const itimerspec every{period, period};
    if (::timerfd_settime(t, 0, &every, nullptr) != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(t);
        return e;
    }
    fd = t;
    return 0;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

namespace {

file_status status_from(const struct stat64& st) {
    const mode_t type = st.st_mode & S_IFMT;
    file_status status;
    // What has no kind of its own here, a socket for example, becomes `other`.
    status.kind = type == S_IFREG   ? file_kind::regular
                  : type == S_IFIFO ? file_kind::pipe
                  : type == S_IFDIR ? file_kind::directory
                  : type == S_IFCHR ? file_kind::character_device
                  : type == S_IFBLK ? file_kind::block_device
                                    : file_kind::other;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.device = st.st_dev;
    status.inode = st.st_ino;
    return status;
}

}  // namespace

// The 64-bit calls: an input may well be larger than 2 GiB.
int status_of(int fd, file_status& status) {
    struct stat64 st {};
    if (::fstat64(fd, &st) != 0) return errno;
    status = status_from(st);
    return 0;
}

int status_at(const std::string& path, file_status& status) {
    struct stat64 st {};
    if (::stat64(path.c_str(), &st) != 0) return errno;
    status = status_from(st);
    return 0;
}

int offset(int fd, std::uint64_t& at) {
    // Moving by 0 from the current place only reports the offset; a pipe, socket or FIFO fails
    // with ESPIPE.
    const off64_t r = ::lseek64(fd, 0, SEEK_CUR);
    if (r < 0) return errno;
    at = static_cast<std::uint64_t>(r);
    return 0;
}

int appends(int fd, bool& append) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    append = (flags & O_APPEND) != 0;
    return 0;
}

int bytes_queued(int fd, std::uint64_t& count) {
    // FIONREAD stores an int, so the count goes through one before it is widened.
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return errno;
    count = static_cast<std::uint64_t>(queued);
    return 0;
}

int pipe_capacity(int fd, std::size_t& capacity) {
    const int r = ::fcntl(fd, F_GETPIPE_SZ);
    if (r < 0) return errno;
    capacity = static_cast<std::size_t>(r);
    return 0;
}

int seek_to(int fd, std::uint64_t at) {
    return ::lseek64(fd, static_cast<off64_t>(at), SEEK_SET) < 0 ? errno : 0;
}

int resize_pipe(int fd, std::size_t size, std::size_t& capacity) {
    // The result is the capacity granted, which may exceed the request: with 4096-byte pages, 5000
    // becomes 8192. The kernel refuses with EBUSY to shrink a pipe below what it holds.
    const int r = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
    if (r < 0) return errno;
    capacity = static_cast<std::size_t>(r);
    return 0;
}

int map_for_reading(int fd, std::uint64_t offset, std::size_t length, const char*& address) {
    void* p = ::mmap64(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off64_t>(offset));
    // mmap reports failure with MAP_FAILED, which is not null, so a null test would miss it.
    if (p == MAP_FAILED) return errno;
    address = static_cast<const char*>(p);
    return 0;
}

int unmap(const char* address, std::size_t length) {
    // munmap takes a pointer to non-const, but writes nothing through it.
    return result(::munmap(const_cast<char*>(address), length));
}

int map_memory(std::size_t length, char*& address) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno;
    // Large pages only speed the first touch up; refused, the usual serve.
    ::madvise(p, length, MADV_HUGEPAGE);
    address = static_cast<char*>(p);
    return 0;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

int splice_some(int from, std::uint64_t* offset, int to, std::size_t count, std::size_t& moved) {
    for (;;) {
        // The kernel moves this copy, and `*offset` follows only on success: 500 bytes moved from
        // 1000 leave it at 1500. A failed call leaves the caller's offset as it was, ready for
        // another try.
        off64_t at = offset != nullptr ? static_cast<off64_t>(*offset) : 0;
        const ssize_t n = ::splice(from, offset != nullptr ? &at : nullptr, to, nullptr, count,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n >= 0) {
            moved = static_cast<std::size_t>(n);
            if (offset != nullptr) *offset = static_cast<std::uint64_t>(at);
            return 0;
        }
        // EAGAIN is returned too: a pipe is empty or full for now, unlike the end of `from`, which
        // is success with `moved` 0.
        if (errno != EINTR) return errno;
    }
}

int tee_some(int from, int to, std::size_t count, std::size_t& copied) {
    for (;;) {
        // The bytes stay in `from`, so a second call before they are read out copies the same ones
        // again.
        const ssize_t n = ::tee(from, to, count, SPLICE_F_NONBLOCK);
        if (n >= 0) {
            copied = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int processors_allowed(int& count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The set has a fixed size of 1024 processors; a kernel whose own mask is larger fails the
    // call with EINVAL.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return errno;
    count = CPU_COUNT(&set);
    return 0;
}

// TCIFLUSH drops input only; output not yet sent stays queued.
int discard_typed_input(int fd) { return result(::tcflush(fd, TCIFLUSH)); }

int plain_path(const std::string& path, std::string& plain) {
    // Given null, realpath allocates the result itself, which is why it is freed below. Every part
    // of the path must exist, or the call fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return errno;
    plain = resolved;
    ::free(resolved);
    return 0;
}

}  // namespace launcher::sys
