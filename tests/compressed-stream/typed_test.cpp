// Typed lines through compress and then decompress, two processes wired as
// the manager wires them: compress reads its own channel and writes into
// decompress's, decompress writes descriptor 1. The test writes one line at
// a time into compress's channel and waits until decompress has written it
// before it writes the next: compress must send a line's group as soon as
// nothing more is waiting, not hold it for the lines after it.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process.h"

namespace {

using namespace std::string_literals;

constexpr int COMPRESS = tul::wire::COMPRESS;
constexpr int DECOMPRESS = tul::wire::DECOMPRESS;
const std::string MARKER = "\0\n"s;
// Only a guard against a hang: the test waits for output, never for time.
constexpr int GIVE_UP_MS = 60000;

using support::pipe_ends;

// compress and decompress with the host's descriptor arrangement, sharing
// the five channels; descriptor 0 is a pipe nobody writes.
class two_stages {
public:
    two_stages() {
        ::signal(SIGPIPE, SIG_IGN);
        for (auto& c : channels_) c = support::high_pipe();
        input_ = support::high_pipe();
        out_ = support::high_pipe();
        for (const char* program : {"compress", "decompress"}) pids_.push_back(start(program));
        ::close(out_.write);
    }
    ~two_stages() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const auto& c : channels_) {
            ::close(c.read);
            ::close(c.write);
        }
        ::close(input_.read);
        ::close(input_.write);
        ::close(out_.read);
    }
    two_stages(const two_stages&) = delete;
    two_stages& operator=(const two_stages&) = delete;

    void write_into_channel(int index, const std::string& bytes) {
        ASSERT_EQ(::write(channels_[index].write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads descriptor 1 of decompress until `wanted` bytes have come (or it
    // ends); false when nothing more came within the guard time.
    bool read_out_until(std::size_t wanted) {
        while (out.size() < wanted) {
            pollfd p{out_.read, POLLIN, 0};
            if (::poll(&p, 1, GIVE_UP_MS) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(out_.read, buf, sizeof buf);
            if (n == 0) return false;
            if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Exit statuses of compress and decompress, once both have ended.
    std::vector<int> statuses() {
        std::vector<int> result;
        for (pid_t& pid : pids_) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
            result.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        pids_.clear();
        return result;
    }

    std::string out;

private:
    pid_t start(const char* program) {
        const std::string path = support::program_path(program);
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::dup2(input_.read, 0);
            ::dup2(out_.write, 1);
            ::dup2(out_.write, 2);
            for (int i = 0; i < support::CHANNELS; ++i) {
                ::dup2(channels_[i].write, support::control_fd(i));
                ::dup2(channels_[i].read, support::channel_read_fd(i));
            }
            ::signal(SIGPIPE, SIG_DFL);
            char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
            char* const envp[] = {nullptr};
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        return pid;
    }

    std::array<pipe_ends, support::CHANNELS> channels_;
    pipe_ends input_;
    pipe_ends out_;
    std::vector<pid_t> pids_;
};

TEST(Typed, EachLineComesOutOfDecompressBeforeTheNextIsWritten) {
    const std::vector<std::string> typed = {
        "hello",
        "hello",
        "a longer line, typed after two short ones, with some words in it",
        std::string(1023, 'w'),
        "\xF1\xFB\xFF\x0E high bytes \x80\x81",
        "the last line",
    };
    two_stages s;
    // compress writes into decompress's channel; decompress writes descriptor 1.
    s.write_into_channel(COMPRESS, support::pair(support::control_fd(DECOMPRESS), support::channel_read_fd(COMPRESS)));
    s.write_into_channel(DECOMPRESS, support::pair(1, support::channel_read_fd(DECOMPRESS)));
    std::string expected;
    for (const std::string& line : typed) {
        s.write_into_channel(COMPRESS, line + "\n");
        expected += line + "\n";
        ASSERT_TRUE(s.read_out_until(expected.size())) << "no output for \"" << line.substr(0, 40) << "\"";
        ASSERT_EQ(s.out, expected);
    }
    s.write_into_channel(COMPRESS, MARKER);
    expected += MARKER;
    ASSERT_TRUE(s.read_out_until(expected.size()));
    EXPECT_EQ(s.out, expected);
    EXPECT_EQ(s.statuses(), (std::vector<int>{0, 0}));
}

}  // namespace
