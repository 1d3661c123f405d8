#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TUL_BIN_DIR
#error "TUL_BIN_DIR must name the directory of the built programs"
#endif

namespace support {
namespace {

int moved_high(int fd) {
    const int h = ::fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
    if (h < 0) throw std::runtime_error("fcntl F_DUPFD_CLOEXEC failed");
    ::close(fd);
    return h;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Trades the test's copy of a pipe end that the program also holds for a
// non-blocking one of the test's own; `access` is O_RDONLY or O_WRONLY, as
// the end. O_NONBLOCK belongs to the open file description, which a copy
// made by dup2 shares: set on the test's copy, it would make the program's
// own end non-blocking too, and then whether a read there finds its byte,
// or comes back with EAGAIN and a wait the host adds, would depend on
// whether the test had written yet. Opening the pipe again through /proc
// makes a description of its own, so the program's ends stay blocking, as
// a shell leaves them. Throws on failure.
int own_nonblocking_end(int fd, int access) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) throw std::runtime_error("reopening a pipe end failed");
    ::close(fd);
    return moved_high(own);
}

// Reads what is available without waiting; returns false at end of stream.
bool read_some(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN;
    }
}

// Writes what fits without waiting; drops the written part of `pending`.
void write_some(int fd, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n > 0) {
            pending.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

[[noreturn]] void exec_child(char* const argv[], char* const envp[], const pipe_ends& in,
                             const pipe_ends& out, const pipe_ends& err,
                             const std::array<pipe_ends, CHANNELS>& ch, int handed_fd) {
    // dup2 onto 0..12 clears close-on-exec there; every harness descriptor
    // above keeps it and goes away at exec.
    ::dup2(in.read, 0);
    ::dup2(out.write, 1);
    ::dup2(err.write, 2);
    for (int i = 0; i < CHANNELS; ++i) {
        ::dup2(ch[i].write, control_fd(i));
        ::dup2(ch[i].read, channel_read_fd(i));
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::close_range(13, HIGH_FD - 1, 0);
    if (handed_fd >= 0) ::fcntl(handed_fd, F_SETFD, 0);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

std::string program_path(const std::string& name) { return std::string(TUL_BIN_DIR) + "/" + name; }

std::string le32(int value) {
    std::string s(4, '\0');
    auto v = static_cast<unsigned int>(value);
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string pair(int write_fd, int read_fd) { return le32(write_fd) + le32(read_fd); }

pipe_ends high_pipe() {
    // Close-on-exec from the start: a program started meanwhile from another
    // thread must not inherit an end (it could hold a pipe open for ever).
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    return {moved_high(p[0]), moved_high(p[1])};
}

outcome run(const launch& l) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string path = program_path(l.program);
    pipe_ends in = high_pipe(), out = high_pipe(), err = high_pipe();
    std::array<pipe_ends, CHANNELS> ch;
    for (auto& c : ch) c = high_pipe();
    // Built before the fork: the child only calls what is safe after it.
    std::vector<char*> envp;
    for (const std::string& e : l.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& w : l.run_under) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    bool out_open = true;
    if (l.close_out_after == 0) {
        ::close(out.read);
        out_open = false;
    }

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(argv.data(), envp.data(), in, out, err, ch, l.handed_fd);

    ::close(out.write);
    ::close(err.write);
    // The reading end of each pipe first: a pipe opened for writing without
    // waiting needs a reader.
    in.read = own_nonblocking_end(in.read, O_RDONLY);
    set_nonblocking(in.write);
    if (out_open) set_nonblocking(out.read);
    set_nonblocking(err.read);
    for (auto& c : ch) {
        c.read = own_nonblocking_end(c.read, O_RDONLY);
        c.write = own_nonblocking_end(c.write, O_WRONLY);
    }

    outcome o;
    std::string input = l.input;
    std::uint64_t times_left = l.input.empty() ? 0 : l.input_times - 1;
    std::string late_input = l.late_input;
    std::array<std::string, CHANNELS> feed = l.channel;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(l.timeout_ms);
    int wstatus = 0;
    bool ended = false;

    while (!ended) {
        std::vector<pollfd> fds;
        if (in.write >= 0 && !input.empty()) fds.push_back({in.write, POLLOUT, 0});
        if (out_open) fds.push_back({out.read, POLLIN, 0});
        if (err_open) fds.push_back({err.read, POLLIN, 0});
        for (int i = 0; i < CHANNELS; ++i) {
            if (!feed[i].empty()) fds.push_back({ch[i].write, POLLOUT, 0});
            if (l.drain[i]) fds.push_back({ch[i].read, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 10);

        if (in.write >= 0) {
            write_some(in.write, input);
            while (input.empty() && times_left > 0) {
                input = l.input;
                --times_left;
                write_some(in.write, input);
            }
            if (input.empty() && !out_open && !late_input.empty()) input.swap(late_input);
            if (input.empty() && late_input.empty() && l.end_input) {
                ::close(in.write);
                in.write = -1;
            }
        }
        if (out_open) {
            out_open = read_some(out.read, o.out);
            if (o.out.size() >= l.close_out_after) {
                ::close(out.read);
                out_open = false;
            }
        }
        if (err_open) err_open = read_some(err.read, o.err);
        for (int i = 0; i < CHANNELS; ++i) {
            write_some(ch[i].write, feed[i]);
            if (l.drain[i]) read_some(ch[i].read, o.channel[i]);
        }

        pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            o.timed_out = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            ended = true;
        }
    }

    // The program is gone: take what it left behind.
    if (out_open) read_some(out.read, o.out);
    read_some(err.read, o.err);
    read_some(in.read, o.input_left);
    o.input_left += input + late_input;
    for (int i = 0; i < CHANNELS; ++i) read_some(ch[i].read, o.channel[i]);

    if (WIFEXITED(wstatus)) {
        o.exited = true;
        o.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        o.signal = WTERMSIG(wstatus);
    }

    if (out_open) ::close(out.read);
    for (int fd : {in.read, in.write, err.read}) if (fd >= 0) ::close(fd);
    for (auto& c : ch) {
        ::close(c.read);
        ::close(c.write);
    }
    return o;
}

std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace support
