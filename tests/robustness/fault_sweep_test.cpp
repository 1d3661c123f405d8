// Host failures injected under each program, one call at a time, at two
// depths. Built only with the host layer's fault seam: each program run here
// reads a fault plan from its environment and reports how many transmit,
// receive and allocate calls it made. Beneath the host layer, the
// platform-fault library does the same for the platform's own calls (see
// PlatformFaultSweep below).
//
// For every scenario, a normal run first counts the calls of each kind. Then
// for every n up to that count the n-th call of the kind fails: transmits
// with EPIPE or EIO, receives with EIO, allocations with ENOMEM, each once
// alone and once for good (that call and every later one). Every run
// must end by itself, exactly as the model predicts: a failure inside
// transmit_all or receive_all ends the program with its two lines on
// descriptor 2 and its status and nothing after them; a lost printf text
// changes nothing else; a failed line read ends a stage with its marker; a
// refused page ends the manager with the allocator's line and status 1.
// The stages run both as in a typed run and as stages of a filter run, which
// take their channel's input in bulk (a failed lend is a failed line read; a
// failed write of a run of kept lines loses only the line it began with).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "craft.h"
#include "model.h"
#include "process.h"

#include <tul/fault_plan.h>

namespace {

using namespace std::string_literals;
using model::call;

constexpr int ERROR_IO = 5;
constexpr int ERROR_NOMEM = 12;

// A stage run alone, with its input in place, need not pause after its
// wiring: the seam makes that wait a millisecond.
const std::string QUICK_WAITS = "TUL_FAULT_QUICK_WAITS=1";

// A stage of a filter run takes its channel's input in bulk.
const std::string BULK_INPUT = "TUL_HOST_BULK_INPUT=1";

// Runs at once: as many as keep two cores busy while some start up.
constexpr std::size_t WORKERS = 6;
// A failing sweep names this many of its failed runs, not all of them.
constexpr std::size_t REPORTED_FAILURES = 8;

struct scenario {
    const char* name;
    std::optional<model::stage> stage;  // none: the manager
    model::start start;
};

void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

std::string program_of(const scenario& s) { return s.stage ? model::program_of(*s.stage) : "service"; }

model::end predict(const scenario& s, const model::fault& plan) {
    model::start st = s.start;
    st.plan = plan;
    return s.stage ? model::run_stage(*s.stage, st) : model::run_manager(st);
}

// ---- One run under the seam -------------------------------------------------------

// A directory for the count reports, gone with the sweep.
class scratch_dir {
public:
    scratch_dir() {
        char name[] = "/tmp/tul-faults-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string file(std::size_t i) const { return path_ + "/counts." + std::to_string(i); }

private:
    std::string path_;
};

// The counts a program reported as it ended, in the order of model::call.
std::optional<std::array<unsigned, model::CALL_KINDS>> read_counts(const std::string& path) {
    std::ifstream in(path);
    std::array<unsigned, model::CALL_KINDS> counts{};
    for (std::size_t i = 0; i < model::CALL_KINDS; ++i) {
        std::string name;
        if (!(in >> name >> counts[i]) || name != model::name_of(static_cast<call>(i))) return std::nullopt;
    }
    return counts;
}

std::string counts_text(const std::array<unsigned, model::CALL_KINDS>& c) {
    std::string s;
    for (std::size_t i = 0; i < model::CALL_KINDS; ++i)
        s += std::string(i ? ", " : "") + model::name_of(static_cast<call>(i)) + " " + std::to_string(c[i]);
    return s;
}

// Empty when the program, run with `plan` (none when its n is 0), did exactly
// what the model predicts; else what went wrong.
std::string run_and_compare(const scenario& s, const model::fault& plan, const std::string& counts_file) {
    const model::end predicted = predict(s, plan);
    support::launch l;
    l.program = program_of(s);
    l.input = s.start.input;
    l.channel = s.start.channel;
    l.timeout_ms = 30000;
    l.environment.push_back("TUL_FAULT_COUNTS=" + counts_file);
    l.environment.push_back(QUICK_WAITS);
    if (s.start.lent) l.environment.push_back(BULK_INPUT);
    if (plan.n != 0) l.environment.push_back("TUL_FAULT=" + model::plan_text(plan));
    const support::outcome real = support::run(l);

    std::string problems = check::differences(real, predicted);
    const auto counts = read_counts(counts_file);
    if (!counts) problems += "no count of calls reported\n";
    else if (*counts != predicted.calls)
        problems += "calls: " + counts_text(*counts) + "; want " + counts_text(predicted.calls) + "\n";
    return problems;
}

// ---- Running many at once ---------------------------------------------------------
//
// In worker processes, not threads: this test itself runs under user-mode
// emulation on some machines, and there a fork from a process with several
// threads can hang in the child before it starts the program.

// Sends one result to the sweep: its job number, its length, its text.
void send_result(int fd, std::uint32_t job, const std::string& text) {
    std::string frame(8, '\0');
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    std::memcpy(frame.data(), &job, 4);
    std::memcpy(frame.data() + 4, &size, 4);
    frame += text;
    for (std::size_t done = 0; done < frame.size();) {
        const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Takes every whole result out of `bytes`.
void take_results(std::string& bytes, std::vector<std::optional<std::string>>& results) {
    while (bytes.size() >= 8) {
        std::uint32_t job = 0, size = 0;
        std::memcpy(&job, bytes.data(), 4);
        std::memcpy(&size, bytes.data() + 4, 4);
        if (bytes.size() < 8 + size) return;
        if (job < results.size()) results[job] = bytes.substr(8, size);
        bytes.erase(0, 8 + size);
    }
}

// Runs jobs 0 to count - 1 in WORKERS processes; each job gives its result
// as text. A job whose worker died gives none.
std::vector<std::optional<std::string>> run_in_workers(std::size_t count,
                                                       const std::function<std::string(std::size_t)>& job) {
    struct worker {
        pid_t pid;
        int fd;
        std::string pending;
    };
    std::vector<worker> workers;
    const std::size_t n_workers = std::min<std::size_t>(WORKERS, count);
    for (std::size_t w = 0; w < n_workers; ++w) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(p[0]);
            for (std::size_t i = w; i < count; i += n_workers) send_result(p[1], static_cast<std::uint32_t>(i), job(i));
            ::_exit(0);
        }
        ::close(p[1]);
        workers.push_back({pid, p[0], {}});
    }
    std::vector<std::optional<std::string>> results(count);
    std::size_t open = workers.size();
    while (open > 0) {
        std::vector<pollfd> fds;
        std::vector<worker*> polled;
        for (worker& w : workers) {
            if (w.fd < 0) continue;
            fds.push_back({w.fd, POLLIN, 0});
            polled.push_back(&w);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            worker& w = *polled[k];
            char buf[4096];
            const ssize_t n = ::read(w.fd, buf, sizeof buf);
            if (n > 0) {
                w.pending.append(buf, static_cast<std::size_t>(n));
                take_results(w.pending, results);
            } else if (n == 0 || errno != EINTR) {
                ::close(w.fd);
                w.fd = -1;
                --open;
            }
        }
    }
    for (const worker& w : workers) ::waitpid(w.pid, nullptr, 0);
    return results;
}

// ---- The sweep ---------------------------------------------------------------------

// Every fault of the sweep for a program whose normal run made `calls`.
// A lone failed transmit takes EPIPE and EIO by turns: above the host, a
// write's error number is never shown, so both need not fail every call.
std::vector<model::fault> plans_for(const std::array<unsigned, model::CALL_KINDS>& calls) {
    struct variant {
        call kind;
        bool lasting;
        int error;       // for odd n
        int even_error;  // for even n
    };
    constexpr variant VARIANTS[] = {
        {call::transmit, false, model::ERROR_PIPE, ERROR_IO},
        {call::transmit, true, model::ERROR_PIPE, model::ERROR_PIPE},
        {call::receive, false, ERROR_IO, ERROR_IO},
        {call::receive, true, ERROR_IO, ERROR_IO},
        {call::allocate, false, ERROR_NOMEM, ERROR_NOMEM},
        {call::allocate, true, ERROR_NOMEM, ERROR_NOMEM},
    };
    std::vector<model::fault> plans;
    for (const variant& v : VARIANTS)
        for (unsigned n = 1; n <= calls[static_cast<std::size_t>(v.kind)]; ++n)
            plans.push_back({v.kind, n, v.lasting, n % 2 == 1 ? v.error : v.even_error});
    return plans;
}

// Here, as in the model, the wire's numbers and the marker are restated by
// hand on purpose: an independent expectation, not tul/wire.h.

// decompress on its own channel: a stream of two groups, the first of two
// lines, then the marker and a line it never reads.
model::start decompress_start() {
    const std::vector<std::vector<std::string>> groups = {{"one line", "and another line"}, {"the last line"}};
    model::start s;
    s.channel[4] = model::pair(1, 12) + craft::grouped_stream(groups) + "\0\nafter\n"s;
    for (const auto& lines : groups) s.groups.push_back(craft::text_of(lines));
    return s;
}

std::vector<scenario> scenarios() {
    using model::pair;
    const auto stage_start = [](model::stage which, const std::string& channel, const std::string& input) {
        model::start s;
        s.channel[static_cast<std::size_t>(model::index_of(which))] = channel;
        s.input = input;
        return s;
    };
    const auto lent_start = [](model::stage which, const std::string& channel) {
        model::start s;
        s.channel[static_cast<std::size_t>(model::index_of(which))] = channel;
        s.lent = true;
        return s;
    };
    const auto manager_start = [](const std::string& input) {
        model::start s;
        s.input = input;
        return s;
    };
    return {
        // Two stages with configuration lines: every kind of message.
        {"ManagerWiringTwoConfiguredStages", std::nullopt, manager_start("0\n2\n\nabc\nxyz\nfirst line\n")},
        // No configuration, so no allocation; lines typed ahead stay unread.
        {"ManagerWiringStagesWithoutConfiguration", std::nullopt, manager_start("1\n3\n\ntyped ahead\n")},
        // The same id twice: five stop messages on the way out.
        {"ManagerStoppingEveryServiceAfterABadAnswer", std::nullopt, manager_start("2\n2\n")},
        {"LacksFilteringAStream", model::stage::lacks,
         stage_start(model::stage::lacks, "ab\n" + pair(1, 0), "xaby\nxy\n\na\n\0\nafter\n"s)},
        {"LacksTakingAStopMessage", model::stage::lacks,
         stage_start(model::stage::lacks, "\n" + pair(model::STOP_FD, model::STOP_FD), "unread\n")},
        {"ContainsFilteringAStream", model::stage::contains,
         stage_start(model::stage::contains, "ab\n" + pair(1, 0), "xaby\nxy\n\nab\n\0\nafter\n"s)},
        {"WordCountCountingAStream", model::stage::word_count,
         stage_start(model::stage::word_count, pair(1, 0), "a b\n\n c \0x\n\0\nafter\n"s)},
        // Every line waiting at once on its own channel: one group.
        {"CompressCompressingItsChannel", model::stage::compress,
         stage_start(model::stage::compress, pair(1, 10) + "first line\n\nthe first line again\nab\0cd\n\0\nafter\n"s, "")},
        {"CompressEndedByTheEndOfItsInput", model::stage::compress,
         stage_start(model::stage::compress, pair(1, 0), "typed\nlines\nno newline")},
        {"CompressTakingAStopMessage", model::stage::compress,
         stage_start(model::stage::compress, pair(model::STOP_FD, model::STOP_FD), "unread\n")},
        {"DecompressRestoringGroupsOfLines", model::stage::decompress, decompress_start()},
        // As stages of a filter run: the channel's input lent in bulk.
        {"LacksFilteringItsChannelInBulk", model::stage::lacks,
         lent_start(model::stage::lacks, "ab\n" + pair(1, 8) + "xaby\nxy\nq\n\nw\nab\nv\0ab\nz\n\0\nafter\n"s)},
        {"ContainsFilteringItsChannelInBulk", model::stage::contains,
         lent_start(model::stage::contains, "ab\n" + pair(1, 4) + "xaby\nxy\n\nab\nzab\nx\0ab\nab\0\n\0\nafter\n"s)},
        {"LacksWithAnEmptyPatternInBulk", model::stage::lacks,
         lent_start(model::stage::lacks, "\n" + pair(1, 8) + "one\n\ntwo\n\0\n"s)},
        {"LacksEndedByALineTooLongInBulk", model::stage::lacks,
         lent_start(model::stage::lacks, "ab\n" + pair(1, 8) + "kept\nab\n" + std::string(1024, 'l') + "\nafter\n")},
        {"WordCountCountingItsChannelInBulk", model::stage::word_count,
         lent_start(model::stage::word_count, pair(1, 6) + "a b\n\n c \0x\n\0\nafter\n"s)},
        {"CompressCompressingItsChannelInBulk", model::stage::compress,
         lent_start(model::stage::compress,
                    pair(1, 10) + "first line\n\nthe first line again\nab\0cd\n\0\nafter\n"s)},
    };
}

// How one scenario's faults went: the runs made, those that ended as the
// model predicts, and the first failures, each after the setting that made it.
struct sweep_result {
    std::size_t injected = 0;
    std::size_t survived = 0;
    std::string report;
};

// Runs `run_one` for every plan in the workers; `variable` names the
// environment setting that repeats a failed run.
template <typename Plan>
sweep_result sweep(const std::vector<Plan>& plans, const std::string& variable,
                   const std::function<std::string(const Plan&, std::size_t)>& run_one) {
    const std::vector<std::optional<std::string>> results = run_in_workers(plans.size(), [&](std::size_t i) {
        try {
            return run_one(plans[i], i);
        } catch (const std::exception& e) {
            return std::string("could not run: ") + e.what() + "\n";
        }
    });
    sweep_result r;
    r.injected = plans.size();
    std::size_t reported = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const std::string problems = results[i].value_or("no result: the worker died\n");
        if (problems.empty()) {
            ++r.survived;
        } else if (reported++ < REPORTED_FAILURES) {
            r.report += variable + "=" + model::plan_text(plans[i]) + "\n" + problems;
        }
    }
    return r;
}

// Totals over every scenario, printed once the sweep is over.
struct totals : testing::Environment {
    static inline std::size_t injected = 0;
    static inline std::size_t survived = 0;
    void TearDown() override {
        std::cout << "[ sweep    ] in all: faults injected " << injected << ", survived " << survived << std::endl;
    }
};
[[maybe_unused]] testing::Environment* const totals_printer = testing::AddGlobalTestEnvironment(new totals);

class FaultSweep : public testing::TestWithParam<scenario> {};

TEST_P(FaultSweep, EveryFailedHostCallEndsTheProgramAsDocumented) {
    const scenario& s = GetParam();
    scratch_dir dir;

    // The normal run counts the calls; it must match the model as well.
    const std::string normal = run_and_compare(s, model::fault{}, dir.file(0));
    ASSERT_TRUE(normal.empty()) << "normal run\n" << normal;
    const auto calls = read_counts(dir.file(0));
    ASSERT_TRUE(calls.has_value());

    const sweep_result r =
        sweep<model::fault>(plans_for(*calls), "TUL_FAULT", [&](const model::fault& plan, std::size_t i) {
            return run_and_compare(s, plan, dir.file(i + 1));
        });
    totals::injected += r.injected;
    totals::survived += r.survived;
    std::cout << "[ sweep    ] " << program_of(s) << ", " << s.name << ": normal run made " << counts_text(*calls)
              << "; faults injected " << r.injected << ", survived " << r.survived << std::endl;
    EXPECT_EQ(r.survived, r.injected) << r.report;
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweep, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<scenario>& info) { return std::string(info.param.name); });

// ---- The same sweep beneath the host layer ---------------------------------------
//
// The platform-fault library is preloaded under each program: every read,
// write, mmap, munmap, select, poll and nanosleep of a normal run fails in
// turn, once alone and once for good, and each run must end exactly as the
// model predicts, which for a failed platform call is what the failure of the
// host call above it gives. EINTR and EAGAIN at every read and write, which
// the host hides, must change nothing at all but the calls made.

using model::platform_call;
using platform_counts = std::array<unsigned, model::PLATFORM_CALL_KINDS>;

constexpr int ERROR_INVAL = 22;

std::optional<platform_counts> read_platform_counts(const std::string& path) {
    std::ifstream in(path);
    platform_counts counts{};
    for (std::size_t i = 0; i < model::PLATFORM_CALL_KINDS; ++i) {
        std::string name;
        if (!(in >> name >> counts[i]) || name != model::name_of(static_cast<platform_call>(i)))
            return std::nullopt;
    }
    return counts;
}

std::string platform_counts_text(const platform_counts& c) {
    std::string s;
    for (std::size_t i = 0; i < model::PLATFORM_CALL_KINDS; ++i)
        if (c[i] != 0) s += std::string(s.empty() ? "" : ", ") + model::name_of(static_cast<platform_call>(i)) + " " + std::to_string(c[i]);
    return s.empty() ? "none" : s;
}

bool is_hidden(const model::platform_fault& f) {
    return f.n != 0 && (f.error == model::ERROR_INTR || f.error == model::ERROR_AGAIN);
}

// Empty when the program, run over the platform-fault library with `plan`,
// did exactly what the model predicts; else what went wrong. A fault the
// host hides must leave everything as in a run without faults.
std::string run_and_compare_platform(const scenario& s, const model::platform_fault& plan,
                                     const std::string& counts_file) {
    model::start st = s.start;
    st.platform_plan = plan;
    model::end predicted = s.stage ? model::run_stage(*s.stage, st) : model::run_manager(st);
    if (is_hidden(plan)) {
        const model::end calm = predict(s, model::fault{});
        const platform_counts calls = predicted.platform_calls;
        predicted = calm;
        predicted.platform_calls = calls;
    }
    support::launch l;
    l.program = program_of(s);
    l.input = s.start.input;
    l.channel = s.start.channel;
    l.timeout_ms = 30000;
    l.environment.push_back(std::string("LD_PRELOAD=") + PLATFORM_FAULTS_LIBRARY);
    l.environment.push_back("TUL_PLATFORM_COUNTS=" + counts_file);
    l.environment.push_back(QUICK_WAITS);
    if (s.start.lent) l.environment.push_back(BULK_INPUT);
    if (plan.n != 0) l.environment.push_back("TUL_PLATFORM_FAULT=" + model::plan_text(plan));
    const support::outcome real = support::run(l);

    std::string problems = check::differences(real, predicted);
    const auto counts = read_platform_counts(counts_file);
    if (!counts) problems += "no count of platform calls reported\n";
    else if (*counts != predicted.platform_calls)
        problems += "platform calls: " + platform_counts_text(*counts) + "; want " +
                    platform_counts_text(predicted.platform_calls) + "\n";
    return problems;
}

// Every platform fault of the sweep for a program whose normal run made
// `calls`. A lone failed write takes EPIPE and EIO by turns, as above.
std::vector<model::platform_fault> platform_plans_for(const platform_counts& calls) {
    struct variant {
        platform_call kind;
        bool lasting;
        int error;       // for odd n
        int even_error;  // for even n
    };
    constexpr variant VARIANTS[] = {
        {platform_call::read, false, ERROR_IO, ERROR_IO},
        {platform_call::read, true, ERROR_IO, ERROR_IO},
        {platform_call::read, false, model::ERROR_INTR, model::ERROR_INTR},
        {platform_call::read, false, model::ERROR_AGAIN, model::ERROR_AGAIN},
        {platform_call::write, false, model::ERROR_PIPE, ERROR_IO},
        {platform_call::write, true, model::ERROR_PIPE, model::ERROR_PIPE},
        {platform_call::write, false, model::ERROR_INTR, model::ERROR_INTR},
        {platform_call::write, false, model::ERROR_AGAIN, model::ERROR_AGAIN},
        {platform_call::mmap, false, ERROR_NOMEM, ERROR_NOMEM},
        {platform_call::mmap, true, ERROR_NOMEM, ERROR_NOMEM},
        {platform_call::munmap, false, ERROR_INVAL, ERROR_INVAL},
        {platform_call::munmap, true, ERROR_INVAL, ERROR_INVAL},
        {platform_call::select, false, ERROR_NOMEM, ERROR_NOMEM},
        {platform_call::select, true, ERROR_NOMEM, ERROR_NOMEM},
        {platform_call::poll, false, ERROR_NOMEM, ERROR_NOMEM},
        {platform_call::poll, true, ERROR_NOMEM, ERROR_NOMEM},
        {platform_call::nanosleep, false, ERROR_INVAL, ERROR_INVAL},
        {platform_call::nanosleep, true, ERROR_INVAL, ERROR_INVAL},
    };
    std::vector<model::platform_fault> plans;
    for (const variant& v : VARIANTS)
        for (unsigned n = 1; n <= calls[static_cast<std::size_t>(v.kind)]; ++n)
            plans.push_back({v.kind, n, v.lasting, n % 2 == 1 ? v.error : v.even_error});
    return plans;
}

struct platform_totals : testing::Environment {
    static inline std::size_t injected = 0;
    static inline std::size_t survived = 0;
    void TearDown() override {
        std::cout << "[ platform ] in all: faults injected " << injected << ", survived " << survived << std::endl;
    }
};
[[maybe_unused]] testing::Environment* const platform_totals_printer =
    testing::AddGlobalTestEnvironment(new platform_totals);

class PlatformFaultSweep : public testing::TestWithParam<scenario> {};

TEST_P(PlatformFaultSweep, EveryFailedPlatformCallEndsTheProgramAsDocumented) {
    const scenario& s = GetParam();
    scratch_dir dir;

    const std::string normal = run_and_compare_platform(s, model::platform_fault{}, dir.file(0));
    ASSERT_TRUE(normal.empty()) << "normal run\n" << normal;
    const auto calls = read_platform_counts(dir.file(0));
    ASSERT_TRUE(calls.has_value());

    const sweep_result r = sweep<model::platform_fault>(
        platform_plans_for(*calls), "TUL_PLATFORM_FAULT",
        [&](const model::platform_fault& plan, std::size_t i) {
            return run_and_compare_platform(s, plan, dir.file(i + 1));
        });
    platform_totals::injected += r.injected;
    platform_totals::survived += r.survived;
    std::cout << "[ platform ] " << program_of(s) << ", " << s.name << ": normal run made "
              << platform_counts_text(*calls) << "; faults injected " << r.injected << ", survived " << r.survived
              << std::endl;
    EXPECT_EQ(r.survived, r.injected) << r.report;
}

INSTANTIATE_TEST_SUITE_P(Programs, PlatformFaultSweep, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<scenario>& info) { return std::string(info.param.name); });

// The platform calls counted above are those made on descriptors that
// block, as a shell leaves them: a read waits there for the test's bytes.
// Were the program's pipe ends non-blocking, a read made before the test had
// written would come back with EAGAIN, and the host's wait and second read
// would make the counts depend on how busy the machine is. A shell in the
// program's place takes the input, which comes only once the harness has its
// own ends set up, then shows the file status flags of every descriptor it
// was given.
TEST(Harness, LeavesTheProgramsDescriptorsBlocking) {
    constexpr int GIVEN = 13;  // 0, 1, 2 and the channels' 3 to 12
    support::launch l;
    l.program = "service";
    l.input = "x\n";
    l.run_under = {"/bin/sh", "-c",
                   "read -r line; fd=0; while [ $fd -lt " + std::to_string(GIVEN) +
                       " ]; do echo $fd $(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd); fd=$((fd + 1)); "
                       "done >&2"};
    const support::outcome o = support::run(l);
    ASSERT_TRUE(o.exited && o.status == 0) << check::escaped(o.err);
    std::istringstream shown(o.err);
    int fd = 0;
    int next = 0;
    for (unsigned flags = 0; shown >> std::dec >> fd >> std::oct >> flags; ++next) {
        EXPECT_EQ(fd, next);
        EXPECT_EQ(flags & O_NONBLOCK, 0u) << "descriptor " << fd;
    }
    EXPECT_EQ(next, GIVEN) << check::escaped(o.err);
}

// Memory exhausted for good: the manager's first copy of a configuration
// line needs a page, the host refuses it, and the allocator ends the process
// with its line naming the check. The services not chosen were stopped
// before; lacks, whose line was being kept, gets nothing.
TEST(FaultSeam, ManagerOutOfMemoryEndsWithTheAllocatorsLineAndStatusOne) {
    support::launch l;
    l.program = "service";
    l.input = "2\n\nabc\nunread\n";
    l.environment.push_back("TUL_FAULT=allocate:1+:12");
    const support::outcome o = support::run(l);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "fail: ret == 0 at lib/tul_malloc (" + std::to_string(model::page_grant_check_line()) + ")\n");
    EXPECT_TRUE(o.out.ends_with("How do you want to configure 'lacks'?\n")) << check::escaped(o.out);
    EXPECT_EQ(o.channel[2], "");
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(check::classify(o.channel[i], i == 0), check::channel_content::stop) << i;
    EXPECT_EQ(o.input_left, "unread\n");
}

// The seam itself: a plan it cannot read must not pass for a normal run.
TEST(FaultSeam, RefusesAPlanItCannotRead) {
    support::launch l;
    l.program = "service";
    l.input = "\n";
    l.environment.push_back("TUL_FAULT=transmit:0:32");
    const support::outcome o = support::run(l);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, tul::fault_plan::PLAN_ERROR);
    EXPECT_EQ(o.out, "");
}

}  // namespace
