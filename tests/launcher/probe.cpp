// Stand-in for one program of the system, for testing pipeline-host alone.
// Copies of it carry the programs' names in a directory beside a copy of
// pipeline-host. It marks that it ran, then follows the plan in
// "<its name>.plan" in its own directory, one command a line:
//   ready               write "<name> ready" on descriptor 1
//   fds                 describe the process in "<name>.fds": every open
//                       descriptor with its access mode and target, argv,
//                       environment (its count and entries), blocked and
//                       ignored signals
//   write FD TEXT       write TEXT and a newline on FD
//   readline FD         read one line from FD into "<name>.got" ("EOF" at end)
//   untileof FD         readline until the end of FD
//   take FD N           read N bytes from FD, as a service takes its control
//                       messages; note "took N" in "<name>.got" (or how many
//                       came before the end)
//   killon FD TEXT      read lines from FD until its end, and be killed by
//                       SIGKILL at the first that holds TEXT
//   flood FD            write on FD until a write fails; note the error. FD
//                       may be a setting's name: the descriptor that the
//                       environment gives it
//   pair FD W R         write the descriptor pair W, R on FD, as the manager
//                       wires a service
//   sleep MS            do nothing for MS milliseconds
//   ignore SIG          ignore signal SIG from now on
//   exit N | raise SIG | hang
// Without a plan it ends with status 0.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string dir, name;

void find_myself() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) ::_exit(90);
    const std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    dir = path.substr(0, slash);
    name = path.substr(slash + 1);
}

void append(const std::string& suffix, const std::string& text) {
    std::ofstream(dir + "/" + name + suffix, std::ios::app) << text;
}

std::string access_mode(int fd) {
    switch (::fcntl(fd, F_GETFL) & O_ACCMODE) {
    case O_RDONLY: return "r";
    case O_WRONLY: return "w";
    default: return "rw";
    }
}

std::string target(int fd) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n < 0 ? "?" : std::string(buf, static_cast<size_t>(n));
}

std::string status_lines() {
    std::ifstream in("/proc/self/status");
    std::string line, kept;
    while (std::getline(in, line))
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) kept += line + "\n";
    return kept;
}

void describe(int argc, char** argv) {
    std::ostringstream out;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) ::_exit(91);
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        out << "fd " << fd << " " << access_mode(fd) << " " << target(fd) << "\n";
    }
    ::closedir(d);
    out << "argc " << argc << "\n";
    out << "argv0 " << (argc > 0 ? argv[0] : "") << "\n";
    int envc = 0;
    for (char** e = environ; *e != nullptr; ++e) ++envc;
    out << "envc " << envc << "\n";
    for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
    out << status_lines();
    append(".fds", out.str());
}

void write_line(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        append(".got", "write " + std::to_string(fd) + " failed\n");
}

// Byte by byte, as the system's programs read.
bool read_line(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) {
            append(".got", "EOF\n");
            return false;
        }
        if (c == '\n') break;
        line += c;
    }
    append(".got", line + "\n");
    return true;
}

void kill_on(int fd, const std::string& text) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.find(text) != std::string::npos) ::raise(SIGKILL);
        line.clear();
    }
}

void take(int fd, int count) {
    int got = 0;
    char c;
    while (got < count && ::read(fd, &c, 1) == 1) ++got;
    append(".got", "took " + std::to_string(got) + "\n");
}

void flood(int fd) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    append(".got", "flood " + std::to_string(fd) + ": " + ::strerrorname_np(errno) + "\n");
}

// A descriptor number, or the name of a setting in the environment that holds one.
int descriptor_of(std::istringstream& args) {
    std::string word;
    args >> word;
    const char* value = std::getenv(word.c_str());
    return std::atoi(value != nullptr ? value : word.c_str());
}

void follow(const std::string& command, std::istringstream& args) {
    int n = 0;
    if (command == "ready") {
        write_line(1, name + " ready");
    } else if (command == "write") {
        args >> n;
        std::string text;
        std::getline(args >> std::ws, text);
        write_line(n, text);
    } else if (command == "readline") {
        args >> n;
        read_line(n);
    } else if (command == "untileof") {
        args >> n;
        while (read_line(n)) {
        }
    } else if (command == "killon") {
        args >> n;
        std::string text;
        std::getline(args >> std::ws, text);
        kill_on(n, text);
    } else if (command == "take") {
        int count = 0;
        args >> n >> count;
        take(n, count);
    } else if (command == "flood") {
        flood(descriptor_of(args));
    } else if (command == "pair") {
        std::int32_t pair[2] = {0, 0};
        args >> n >> pair[0] >> pair[1];
        if (::write(n, pair, sizeof pair) != static_cast<ssize_t>(sizeof pair))
            append(".got", "pair on " + std::to_string(n) + " failed\n");
    } else if (command == "sleep") {
        args >> n;
        ::usleep(static_cast<useconds_t>(n) * 1000);
    } else if (command == "exit") {
        args >> n;
        ::_exit(n);
    } else if (command == "raise") {
        args >> n;
        ::signal(n, SIG_DFL);
        ::raise(n);
    } else if (command == "ignore") {
        args >> n;
        ::signal(n, SIG_IGN);
    } else if (command == "hang") {
        for (;;) ::pause();
    } else {
        ::_exit(92);
    }
}

}  // namespace

int main(int argc, char** argv) {
    find_myself();
    append(".ran", "ran\n");
    // Read whole, so that the plan's file is closed before anything is looked at.
    std::vector<std::string> lines;
    {
        std::ifstream plan(dir + "/" + name + ".plan");
        for (std::string line; std::getline(plan, line);) lines.push_back(line);
    }
    for (const std::string& line : lines) {
        std::istringstream args(line);
        std::string command;
        args >> command;
        if (command == "fds") describe(argc, argv);
        else if (!command.empty()) follow(command, args);
    }
    return 0;
}
