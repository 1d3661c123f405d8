// What `cmake --install` puts in place: pipeline-host with the six programs
// beside it, so that the installed copy runs the whole system, and its
// manual page.
#include "host_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `argv` with no input; its descriptors 1 and 2 go to `output`.
int run(const std::vector<std::string>& argv, const fs::path& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(output.c_str(), "w", stdout)) ::_exit(126);
        ::dup2(1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class install_dir {
public:
    install_dir() {
        std::string templ = (fs::temp_directory_path() / "pipeline-host-install-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~install_dir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

TEST(Install, PutsThePipelineHostBesideItsProgramsAndItsManualPageWhereManFindsIt) {
    const install_dir prefix;
    ASSERT_FALSE(prefix.path().empty());
    const fs::path log = prefix.path() / "install.log";
    ASSERT_EQ(run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path().string()}, log), 0)
        << read_file(log);

    const fs::path bin = prefix.path() / "bin";
    for (const char* name : {"pipeline-host", "service", "contains", "word-count", "lacks", "compress", "decompress"}) {
        EXPECT_TRUE(fs::is_regular_file(bin / name)) << name;
        EXPECT_EQ(::access((bin / name).c_str(), X_OK), 0) << name;
    }
    const fs::path page = prefix.path() / "share" / "man" / "man1" / "pipeline-host.1";
    EXPECT_EQ(read_file(page), read_file(MANUAL_PAGE));

    // The installed copy finds its programs: a whole (short) dialogue.
    host_run r;
    r.path = (bin / "pipeline-host").string();
    r.args = {"--report"};
    r.input = "9\n";
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.out.find("Invalid function! 57\n"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("decompress: exit status 0\n"), std::string::npos) << o.err;
}

// groff is where man pages are checked; a machine without it has no man to
// read the page with either.
TEST(Install, ManualPageRendersWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const install_dir scratch;
    const fs::path out = scratch.path() / "groff.log";
    EXPECT_EQ(run({"groff", "-man", "-ww", "-z", MANUAL_PAGE}, out), 0);
    EXPECT_EQ(read_file(out), "");
}
