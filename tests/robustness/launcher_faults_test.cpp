// pipeline-host's own system calls failing beneath it: the platform-fault
// library is preloaded under pipeline-host alone (its programs get an empty
// environment), in a traced run whose dialogue ends at once, so that every
// kind of read and write it makes comes up: the start reports of the six
// programs, the control channels it relays, its signal descriptor, the
// trace file and its report.
//
// A signal's EINTR at any read or write must change nothing. A read that
// fails with EIO must end pipeline-host with its failure status and a message
// that names the error: no read's error may be dropped. The number of calls
// made depends on timing, so a plan for the n-th call counts only when the
// run made n calls or more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "host_run.h"

namespace {

constexpr int HOST_FAILURE = 4;
constexpr int ERROR_INTR = 4;
constexpr int ERROR_IO = 5;

struct counts {
    unsigned reads = 0;
    unsigned writes = 0;
};

// The counts the library reported, or none.
std::optional<counts> read_counts(const std::string& path) {
    std::ifstream in(path);
    counts c;
    std::string name;
    unsigned n = 0;
    bool read_seen = false, write_seen = false;
    while (in >> name >> n) {
        if (name == "read") c.reads = n, read_seen = true;
        if (name == "write") c.writes = n, write_seen = true;
    }
    if (!read_seen || !write_seen) return std::nullopt;
    return c;
}

struct faulted_run {
    host_test::host_outcome outcome;
    counts made;
};

// The run `r` with the library preloaded under pipeline-host, `plan`
// (empty: none) beneath it, and the counts reported into `counts_file`.
host_test::host_outcome run_beneath(const host_test::host_run& r, const std::string& plan,
                                    const std::string& counts_file) {
    ::setenv("LD_PRELOAD", PLATFORM_FAULTS_LIBRARY, 1);
    ::setenv("TUL_PLATFORM_COUNTS", counts_file.c_str(), 1);
    if (!plan.empty()) ::setenv("TUL_PLATFORM_FAULT", plan.c_str(), 1);
    const host_test::host_outcome o = host_test::run_host(r);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TUL_PLATFORM_COUNTS");
    ::unsetenv("TUL_PLATFORM_FAULT");
    return o;
}

// One run of pipeline-host with `plan` (empty: none) beneath it.
faulted_run run_with(const std::string& plan, const std::string& scratch) {
    const std::string counts_file = scratch + "/counts";
    host_test::host_run r;
    r.path = PIPELINE_HOST;
    r.args = {"--report", "--trace", scratch + "/trace"};
    r.input = "\n";  // no function chosen: every service is stopped
    const host_test::host_outcome o = run_beneath(r, plan, counts_file);
    const std::optional<counts> made = read_counts(counts_file);
    EXPECT_TRUE(made.has_value()) << "no counts under plan '" << plan << "'";
    return {o, made.value_or(counts{})};
}

class scratch_dir {
public:
    scratch_dir() {
        char name[] = "/tmp/tul-launcher-faults-XXXXXX";
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~scratch_dir() {
        if (path_.empty()) return;
        ::unlink((path_ + "/counts").c_str());
        ::unlink((path_ + "/trace").c_str());
        ::rmdir(path_.c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct sweep_case {
    const char* name;
    const char* call;  // read or write
    int error;
};

void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }

class LauncherPlatformFaults : public testing::TestWithParam<sweep_case> {};

TEST_P(LauncherPlatformFaults, EveryCallInTurn) {
    const sweep_case& c = GetParam();
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const faulted_run normal = run_with("", dir.path());
    ASSERT_TRUE(normal.outcome.exited);
    ASSERT_EQ(normal.outcome.status, 1) << normal.outcome.err;  // the manager's "no functions configured"
    // How many calls a run makes varies with the machine's load (on one
    // busy processor a run once made 31 writes where others make 10 to 13):
    // the fewest of a few runs is the count that most faulted runs come to.
    const auto calls_made = [&c](const faulted_run& run) {
        return std::string(c.call) == "read" ? run.made.reads : run.made.writes;
    };
    unsigned calls = calls_made(normal);
    for (int again = 0; again < 2; ++again) calls = std::min(calls, calls_made(run_with("", dir.path())));
    ASSERT_GT(calls, 0u);

    unsigned reached = 0;
    for (unsigned n = 1; n <= calls; ++n) {
        const std::string plan = std::string(c.call) + ":" + std::to_string(n) + ":" + std::to_string(c.error);
        const faulted_run f = run_with(plan, dir.path());
        const unsigned made = calls_made(f);
        ASSERT_TRUE(f.outcome.exited && !f.outcome.timed_out) << plan;
        if (made < n) continue;  // this run never came to the n-th call
        ++reached;
        if (c.error == ERROR_INTR) {
            EXPECT_EQ(f.outcome.status, normal.outcome.status) << plan;
            EXPECT_EQ(f.outcome.out, normal.outcome.out) << plan;
            EXPECT_EQ(f.outcome.err, normal.outcome.err) << plan;
        } else {
            EXPECT_EQ(f.outcome.status, HOST_FAILURE) << plan << "\n" << f.outcome.err;
            EXPECT_NE(f.outcome.err.find("pipeline-host: "), std::string::npos) << plan;
            EXPECT_NE(f.outcome.err.find(": Input/output error\n"), std::string::npos) << plan << "\n" << f.outcome.err;
        }
    }
    std::cout << "[ launcher ] " << c.name << ": " << calls << " calls in the normal run, " << reached
              << " failed in turn" << std::endl;
    EXPECT_GT(reached, calls / 2);
}

// Where the kernel refuses to move bytes without a copy (splice, tee), they
// go as copies: the same output from a file, in one run and in parts, and
// from a pipe. The counts show that the calls were tried.
TEST(LauncherPlatformFaults, MovesByCopiesWhereTheKernelRefusesToSplice) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input_path = dir.path() + "/input";
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + (i % 3 == 0 ? " keep\n" : "\n");
    std::ofstream(input_path) << text;
    std::string expected;
    for (int i = 0; i < 40000; i += 3) expected += "line " + std::to_string(i) + " keep\n";

    struct refusal {
        const char* plan;
        bool from_file;
        const char* part_size;  // "": one run
    };
    for (const refusal& c : {refusal{"splice:1+:22", true, ""}, refusal{"splice:1+:22", true, "100000"},
                             refusal{"splice:1+:22", false, ""}, refusal{"tee:1+:22", false, ""}}) {
        const std::string counts_file = dir.path() + "/counts";
        host_test::host_run r;
        r.path = PIPELINE_HOST;
        r.args = {"contains keep"};
        if (c.from_file) r.input_file = input_path;
        else r.input = text;
        if (*c.part_size != '\0') r.environment = {std::string("PIPELINE_HOST_PART_SIZE=") + c.part_size};
        const host_test::host_outcome o = run_beneath(r, c.plan, counts_file);
        const std::string what = std::string(c.plan) + (c.from_file ? " from a file" : " from a pipe") +
                                 (*c.part_size != '\0' ? " in parts" : "");
        ASSERT_FALSE(o.timed_out) << what << "\n" << o.err;
        EXPECT_EQ(o.status, 0) << what << "\n" << o.err;
        EXPECT_TRUE(o.out == expected) << what << ": the output differs";
        std::ifstream counts(counts_file);
        std::string name;
        unsigned n = 0, tried = 0;
        while (counts >> name >> n)
            if (std::string(c.plan).starts_with(name + ":")) tried = n;
        EXPECT_GT(tried, 0u) << what << ": the call was never tried";
        std::remove(counts_file.c_str());
    }
    std::remove(input_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Calls, LauncherPlatformFaults,
                         testing::Values(sweep_case{"ReadInterrupted", "read", ERROR_INTR},
                                         sweep_case{"WriteInterrupted", "write", ERROR_INTR},
                                         sweep_case{"ReadFailed", "read", ERROR_IO}),
                         [](const testing::TestParamInfo<sweep_case>& info) { return std::string(info.param.name); });

}  // namespace
