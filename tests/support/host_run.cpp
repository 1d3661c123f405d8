#include "host_run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace host_test {
namespace {

// The runner's own descriptors sit above everything the test looks at.
constexpr int HIGH_FD = 200;

struct ends {
    int read = -1;
    int write = -1;
};

ends make_pipe() {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe failed");
    ends e;
    e.read = ::fcntl(p[0], F_DUPFD_CLOEXEC, HIGH_FD);
    e.write = ::fcntl(p[1], F_DUPFD_CLOEXEC, HIGH_FD);
    ::close(p[0]);
    ::close(p[1]);
    return e;
}

std::string pipe_name(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}

// In the child: a shell-like start with some of its own state left behind
// (descriptors, an ignored and a blocked signal) that must not reach the
// programs.
//
// Only calls that are safe after a fork: a test may run two hosts at once
// from two threads, and an allocator lock that the other thread held at the
// fork would stay taken in the child for good.
[[noreturn]] void exec_host(const host_run& r, char* const argv[], char* const envp[], const ends& in,
                            const ends& out, const ends& err) {
    ::setpgid(0, 0);
    ::dup2(in.read, 0);
    if (!r.input_file.empty()) {
        const int file = ::open(r.input_file.c_str(), O_RDONLY);
        ::dup2(file, 0);
        ::close(file);
    }
    ::dup2(out.write, 1);
    ::dup2(err.write, 2);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd : r.leaked_fds) ::dup2(null_fd, fd);
    ::close(null_fd);
    for (int fd : r.closed_fds) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    ::execve(r.path.c_str(), argv, envp);
    ::_exit(126);
}

// The test's own environment with the run's settings in place of any of the
// same name, as a list for execve that points into both.
std::vector<char*> environment_of(const host_run& r) {
    std::vector<char*> list;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& setting : r.environment)
            replaced = replaced || std::string_view(setting).substr(0, setting.find('=')) == name;
        if (!replaced) list.push_back(*e);
    }
    for (const std::string& setting : r.environment) list.push_back(const_cast<char*>(setting.c_str()));
    list.push_back(nullptr);
    return list;
}

std::vector<char*> arguments_of(const host_run& r) {
    std::vector<char*> list{const_cast<char*>(r.path.c_str())};
    for (const std::string& a : r.args) list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    return list;
}

bool drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EINTR;
    }
}

// Whether the process `pid` runs the program called `name`: its command
// name, which an emulator registered through binfmt_misc leaves to the
// program, or the name that pipeline-host gives the emulator it starts
// itself ("qemu-i386-static -0 NAME PATH").
bool runs(pid_t pid, const std::string& command, const std::string& name) {
    if (command == name) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args.size() >= 3 && args[1] == "-0" && args[2] == name;
}

// A process as /proc/<pid>/stat shows it: "<pid> (<comm>) <state> <ppid> <pgrp> ...".
struct process_entry {
    pid_t pid = 0;
    std::string command;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Every process of the machine that could be read, in /proc's order.
std::vector<process_entry> processes() {
    std::vector<process_entry> list;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return list;
    while (const dirent* e = ::readdir(d)) {
        process_entry p;
        p.pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (p.pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(p.pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        p.command = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 1));
        if (rest >> p.state >> p.parent >> p.group) list.push_back(p);
    }
    ::closedir(d);
    return list;
}

// The child of `parent` that runs the program called `name`, or 0.
pid_t child_named(pid_t parent, const std::string& name) {
    for (const process_entry& p : processes())
        if (p.parent == parent && runs(p.pid, p.command, name)) return p.pid;
    return 0;
}

// For a run that timed out: what each process of its group was and where it
// waited, so that the failure tells a host that never started (its command
// is still the test's) from one that stuck, and where.
std::string stuck_processes(pid_t group) {
    std::string said = "run_host: timed out; the run's processes:";
    for (const process_entry& p : processes()) {
        if (p.group != group) continue;
        std::ifstream wchan("/proc/" + std::to_string(p.pid) + "/wchan");
        std::string waits_in;
        std::getline(wchan, waits_in);
        said += " " + std::to_string(p.pid) + " (" + p.command + ") " + p.state + " in " +
                (waits_in.empty() ? "?" : waits_in) + ";";
    }
    return said + "\n";
}

// Sends the run's interrupt; false if its program is not there (yet).
bool send_interrupt(const host_run& r, pid_t host) {
    if (!r.interrupt_program.empty()) {
        const pid_t pid = child_named(host, r.interrupt_program);
        return pid != 0 && ::kill(pid, r.interrupt) == 0;
    }
    ::kill(r.interrupt_group ? -host : host, r.interrupt);
    return true;
}

int count_lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

bool still_running(pid_t host, const std::string& name) {
    for (const process_entry& p : processes())
        if (p.parent == host && p.state != 'Z' && p.state != 'X' && runs(p.pid, p.command, name)) return true;
    return false;
}

host_outcome run_host(const host_run& r) {
    ::signal(SIGPIPE, SIG_IGN);
    const ends in = make_pipe(), out = make_pipe(), err = make_pipe();
    host_outcome o;
    o.input_pipe = pipe_name(in.read);
    o.output_pipe = pipe_name(out.write);
    o.error_pipe = pipe_name(err.write);

    const std::vector<char*> argv = arguments_of(r), envp = environment_of(r);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_host(r, argv.data(), envp.data(), in, out, err);
    ::setpgid(pid, pid);  // also here, so the group exists before any signal
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    ::fcntl(out.read, F_SETFL, O_NONBLOCK);
    ::fcntl(err.read, F_SETFL, O_NONBLOCK);

    // Descriptor 0 is offered as fast as pipeline-host takes it, the pieces
    // in turn as their lines come out, then ends.
    ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    std::string input = r.input;
    std::size_t offered = 0, turns_taken = 0;
    bool rest_taken = r.rest.empty() && !r.rest_when;
    int in_fd = in.write;
    const auto offer = [&] {
        while (turns_taken < r.input_in_turns.size() && count_lines(o.out) >= static_cast<int>(turns_taken))
            input += r.input_in_turns[turns_taken++];
        if (!rest_taken && turns_taken == r.input_in_turns.size() && (!r.rest_when || r.rest_when(pid))) {
            input += r.rest;
            rest_taken = true;
        }
        errno = 0;
        while (in_fd >= 0 && offered < input.size()) {
            const ssize_t n = ::write(in_fd, input.data() + offered, input.size() - offered);
            if (n <= 0) break;
            offered += static_cast<std::size_t>(n);
        }
        const bool all_offered = offered == input.size() && turns_taken == r.input_in_turns.size() && rest_taken;
        if (in_fd >= 0 && (all_offered || errno == EPIPE)) {
            ::close(in_fd);
            in_fd = -1;
        }
    };
    offer();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.timeout_ms);
    bool out_open = true, err_open = true, ended = false, interrupted = false;
    int wait_status = 0;
    while (out_open || err_open || !ended) {
        // Descriptor 0 is watched only with bytes to write: kept open for
        // input still to come, it would end every wait at once.
        const int in_watched = offered < input.size() ? in_fd : -1;
        pollfd fds[3] = {{out_open ? out.read : -1, POLLIN, 0}, {err.read, POLLIN, 0}, {in_watched, POLLOUT, 0}};
        ::poll(fds, 3, 20);
        offer();
        if (out_open) out_open = drain(out.read, o.out);
        if (out_open && r.close_output_after_lines > 0 && count_lines(o.out) >= r.close_output_after_lines) {
            ::close(out.read);
            out_open = false;
        }
        if (err_open) err_open = drain(err.read, o.err);
        if (!ended && ::waitpid(pid, &wait_status, WNOHANG) == pid) ended = true;
        if (r.interrupt != 0 && !interrupted && count_lines(o.out) >= r.interrupt_after_lines)
            interrupted = send_interrupt(r, pid);
        if (std::chrono::steady_clock::now() > deadline) {
            o.timed_out = true;
            const std::string stuck = stuck_processes(pid);
            ::kill(-pid, SIGKILL);
            if (!ended) ::waitpid(pid, &wait_status, 0);
            ended = true;
            if (out_open) drain(out.read, o.out);
            drain(err.read, o.err);
            o.err += stuck;
            break;
        }
    }
    if (out_open) ::close(out.read);
    if (in_fd >= 0) ::close(in_fd);
    ::close(err.read);
    if (WIFEXITED(wait_status)) {
        o.exited = true;
        o.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        o.signal = WTERMSIG(wait_status);
        o.core_dumped = WCOREDUMP(wait_status);
    }
    return o;
}

}  // namespace host_test
