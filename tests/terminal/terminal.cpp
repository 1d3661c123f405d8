#include "terminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace terminal_test {
namespace {

constexpr auto POLL_EVERY = std::chrono::milliseconds(100);
const std::string SESSION = "run";
// The last line of the window, from the shell: the command's exit status.
// The shell reports it rather than tmux: a tmux server started from an
// emulated 32-bit process has been seen to miss the end of its window's
// process now and then.
const std::string ENDED = "[command ended with status ";

// A directory of its own for the server's socket, removed with it.
std::string private_directory() {
    char path[] = "/tmp/pipeline-host-terminal-XXXXXX";
    return ::mkdtemp(path) != nullptr ? path : "";
}

// In the child: tmux with no standard input and its output into `out`.
[[noreturn]] void exec_tmux(const std::vector<std::string>& args, int out) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // A test run inside tmux must not talk to the user's own server.
    ::unsetenv("TMUX");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("tmux", argv.data());
    ::_exit(127);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

bool terminal::tmux(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> full{"tmux", "-S", dir_ + "/socket", "-f", "/dev/null"};
    full.insert(full.end(), args.begin(), args.end());
    // Into a file, not a pipe: the server that the first call starts would
    // otherwise hold the pipe open.
    char path[] = "/tmp/pipeline-host-tmux-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    ::unlink(path);
    const pid_t pid = ::fork();
    if (pid == 0) exec_tmux(full, fd);
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (out != nullptr) {
        out->clear();
        ::lseek(fd, 0, SEEK_SET);
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

terminal::terminal(const std::string& command, int columns, int rows) : dir_(private_directory()) {
    if (dir_.empty()) return;
    const std::string reported = command + "; echo \"" + ENDED + "$?]\"";
    started_ = tmux({"set-option", "-g", "remain-on-exit", "on", ";", "new-session", "-d", "-s", SESSION, "-x",
                     std::to_string(columns), "-y", std::to_string(rows), reported});
}

terminal::~terminal() {
    if (dir_.empty()) return;
    tmux({"kill-server"});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void terminal::type(const std::string& text) { tmux({"send-keys", "-t", SESSION, "-l", text}); }

void terminal::press(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", SESSION};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

std::string terminal::screen() const {
    std::string text;
    tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", SESSION}, &text);
    return text;
}

bool terminal::wait_for(const std::function<bool(const std::string&)>& ready, std::string& last,
                        std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        last = screen();
        if (ready(last)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(POLL_EVERY);
    }
}

std::optional<int> terminal::wait_for_end(std::chrono::seconds limit) const {
    std::string last;
    if (!wait_for([](const std::string& s) { return s.find(ENDED) != std::string::npos; }, last, limit))
        return std::nullopt;
    return std::atoi(last.c_str() + last.find(ENDED) + ENDED.size());
}

int count_lines(const std::string& screen, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines_of(screen)) n += l == line;
    return n;
}

bool shows(const std::string& screen, const std::string& text) {
    for (const std::string& l : lines_of(screen))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace terminal_test
