// pipeline-host with stand-in programs: which descriptors each program gets,
// where the channels lead, how each kind of end of a run maps to
// pipeline-host's exit status, and what it says.
#include "host_run.h"
#include "probe_dir.h"
#include "process.h"
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

using namespace host_test;

namespace {

constexpr int SERVICES = support::CHANNELS;
using support::channel_read_fd;
using support::control_fd;
const char* service_name(int i) { return NAMES[i + 1]; }

const std::string NO_SIGNALS = "0000000000000000";

// Every program ends as in a run that went well, after `before`.
void plan_good_ends(const probe_dir& d, const std::string& before = "") {
    d.plan("service", before + "exit 1\n");
    for (int i = 0; i < SERVICES; ++i) d.plan(service_name(i), before + "exit 0\n");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Lines of --report: "<program>: ...".
int report_lines(const std::vector<std::string>& said) {
    int n = 0;
    for (const std::string& line : said)
        for (const char* name : NAMES)
            if (line.starts_with(std::string(name) + ": ")) ++n;
    return n;
}

host_run run_of(const probe_dir& d) {
    host_run r;
    r.path = d.host();
    return r;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same run with the channels as plain pipes, or relayed by pipeline-host
// under --trace: the programs must not see the difference.
enum class channels { plain, traced };

void PrintTo(channels c, std::ostream* os) { *os << (c == channels::plain ? "plain" : "traced"); }

std::string name_of(const testing::TestParamInfo<channels>& info) {
    return info.param == channels::plain ? "Plain" : "Traced";
}

// A run of `d`, traced into the directory when `c` says so.
host_run run_of(const probe_dir& d, channels c) {
    host_run r = run_of(d);
    if (c == channels::traced) r.args = {"--trace", d.path() + "/trace"};
    return r;
}

parsed_trace trace_of(const probe_dir& d) { return read_trace(read_file(d.path() + "/trace")); }

std::string target_only(const std::string& mode_and_target) {
    return mode_and_target.substr(mode_and_target.find(' ') + 1);
}

}  // namespace

class PipelineHostChannels : public testing::TestWithParam<channels> {};

TEST_P(PipelineHostChannels, GiveEachProgramOnlyTheDescriptorsItMayUseAndNothingOfItsOwnState) {
    probe_dir d;
    plan_good_ends(d, "fds\n");
    // Left open by the "shell": inside the channels' numbers and above them.
    host_run r = run_of(d, GetParam());
    r.leaked_fds = {4, 9, 13, 50};
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0) << o.err;

    const auto manager = descriptors(d.read("service", ".fds"));
    std::array<std::string, SERVICES> channel;
    for (int i = 0; i < SERVICES; ++i) {
        ASSERT_TRUE(manager.contains(control_fd(i)));
        channel[i] = target_only(manager.at(control_fd(i)));
    }
    std::set<std::string> pipes(channel.begin(), channel.end());
    pipes.insert({o.input_pipe, o.output_pipe, o.error_pipe});
    EXPECT_EQ(pipes.size(), 8u) << "five channels of their own beside descriptors 0, 1 and 2";

    // The one setting of a typed run: where each program's host layer tells
    // what its reads of descriptor 0 find, the writing end of one pipe, the
    // same for all, above the arrangement.
    const std::string input_end = "TUL_HOST_INPUT_END=";
    std::set<std::string> told_pipes;
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(NAMES[p]);
        const std::string fds = d.read(NAMES[p], ".fds");
        std::map<int, std::string> got = descriptors(fds);
        std::map<int, std::string> expected{{0, "r " + o.input_pipe}, {1, "w " + o.output_pipe}, {2, "w " + o.error_pipe}};
        const int own = p - 1;  // the service's channel; -1 for the manager
        for (int i = 0; i < SERVICES; ++i) {
            if (i != own) expected[control_fd(i)] = "w " + channel[i];
            else expected[channel_read_fd(i)] = "r " + channel[i];
        }
        // Relayed, a service reads a pipe of its own that pipeline-host fills.
        if (GetParam() == channels::traced && own >= 0 && got.contains(channel_read_fd(own))) {
            const std::string reads = target_only(got.at(channel_read_fd(own)));
            EXPECT_FALSE(pipes.contains(reads)) << reads;
            got[channel_read_fd(own)] = "r " + channel[own];
        }
        const std::string setting = field(fds, "env");
        ASSERT_TRUE(setting.starts_with(input_end)) << fds;
        const int told = std::stoi(setting.substr(input_end.size()));
        EXPECT_GT(told, 12);
        if (got.contains(told)) {
            told_pipes.insert(target_only(got.at(told)));
            expected[told] = "w " + target_only(got.at(told));
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(field(fds, "argc"), "1");
        // The name alone; an emulator that runs 32-bit programs on a 64-bit
        // machine may hand the program its full path instead.
        const std::string argv0 = field(fds, "argv0");
        EXPECT_EQ(argv0.substr(argv0.rfind('/') + 1), NAMES[p]);
        EXPECT_EQ(field(fds, "envc"), "1");
        EXPECT_EQ(field(fds, "SigBlk"), NO_SIGNALS);
        EXPECT_EQ(field(fds, "SigIgn"), NO_SIGNALS);
    }
    ASSERT_EQ(told_pipes.size(), 1u);
    EXPECT_FALSE(pipes.contains(*told_pipes.begin()));
}

TEST_P(PipelineHostChannels, ConnectEachControlDescriptorToItsServicesReadingEnd) {
    probe_dir d;
    std::string manager;
    for (int i = 0; i < SERVICES; ++i)
        manager += "write " + std::to_string(control_fd(i)) + " manager to " + service_name(i) + "\n";
    d.plan("service", manager + "exit 1\n");
    // Each service writes into the next one's channel and reads two lines
    // from its own. contains then reads on: the end of its input comes once
    // every other program has ended, which needs every writing end of its
    // channel gone, its own and pipeline-host's included.
    for (int i = 0; i < SERVICES; ++i) {
        const int next = (i + 1) % SERVICES;
        const std::string own = std::to_string(channel_read_fd(i));
        d.plan(service_name(i), "write " + std::to_string(control_fd(next)) + " " + service_name(i) + " to " +
                                    service_name(next) + "\nreadline " + own + "\nreadline " + own + "\n" +
                                    (i == 0 ? "untileof " + own + "\n" : "") + "exit 0\n");
    }
    const host_outcome o = run_host(run_of(d, GetParam()));
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0) << o.err;

    const parsed_trace t = GetParam() == channels::traced ? trace_of(d) : parsed_trace{};
    EXPECT_TRUE(t.problems.empty()) << testing::PrintToString(t.problems);
    for (int i = 0; i < SERVICES; ++i) {
        SCOPED_TRACE(service_name(i));
        std::vector<std::string> got = lines_of(d.read(service_name(i), ".got"));
        ASSERT_GE(got.size(), 2u);
        // The trace holds what the service read, in the order it read it.
        if (GetParam() == channels::traced) {
            EXPECT_EQ(t.streams[i], got[0] + "\n" + got[1] + "\n");
        }
        std::sort(got.begin(), got.begin() + 2);  // the two writers race
        std::vector<std::string> expected{std::string("manager to ") + service_name(i),
                                          std::string(service_name((i + SERVICES - 1) % SERVICES)) + " to " +
                                              service_name(i)};
        std::sort(expected.begin(), expected.end());
        if (i == 0) expected.push_back("EOF");
        EXPECT_EQ(got, expected);
    }
    if (GetParam() == channels::traced) {
        const trace_record* end = t.find(0, "end");
        ASSERT_NE(end, nullptr) << "contains read its channel to the end";
        EXPECT_EQ(t.find(0, "gone"), nullptr) << "contains ended after its channel";
    }
}

TEST_P(PipelineHostChannels, MakeAWriteIntoTheChannelOfAnEndedServiceFailInsteadOfBlocking) {
    probe_dir d;
    plan_good_ends(d);
    d.plan("compress", "flood 7\nexit 0\n");  // into lacks' channel, far beyond a pipe's room
    const host_outcome o = run_host(run_of(d, GetParam()));
    ASSERT_FALSE(o.timed_out) << "a reading end of lacks' channel outlived lacks";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(d.read("compress", ".got"), "flood 7: EPIPE\n");
    if (GetParam() == channels::traced) {
        const parsed_trace t = trace_of(d);
        EXPECT_TRUE(t.problems.empty()) << testing::PrintToString(t.problems);
        const trace_record* gone = t.find(2, "gone");
        ASSERT_NE(gone, nullptr) << "the end of lacks is in the trace";
        // Whatever compress managed to write before pipeline-host noticed is
        // recorded; what pipeline-host still held then was never delivered.
        EXPECT_LE(gone->lost, t.summary[2].bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, PipelineHostChannels, testing::Values(channels::plain, channels::traced), name_of);

// pipeline-host reads what the programs found on descriptor 0 only once the
// run is over, so the end it gives them to tell it on must never wait: a
// program that fills that pipe is refused room at once.
TEST(PipelineHost, GivesTheProgramsAnEndToTellWhatDescriptorZeroGaveThatNeverWaits) {
    probe_dir d;
    plan_good_ends(d);
    d.plan("service", "flood TUL_HOST_INPUT_END\nexit 1\n");
    const host_outcome o = run_host(run_of(d));
    ASSERT_FALSE(o.timed_out) << "a write into the full pipe waited";
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string got = d.read("service", ".got");
    EXPECT_TRUE(got.starts_with("flood ") && got.ends_with(": EAGAIN\n")) << got;
}

TEST(PipelineHost, HelpSaysWhatItDoesHowARunEndsEveryExitStatusAndShowsASessionAndStartsNothing) {
    probe_dir d;
    host_run r = run_of(d);
    r.args = {"--help"};
    const host_outcome o = run_host(r);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    for (const char* part : {"Usage: pipeline-host [--report] [--trace FILE]", "first byte is NUL", "end of input",
                             "--report", "--trace FILE", "--version", "\n  0      the run went well",
                             "\n  1      dialogue failure", "\n  2      usage error", "\n  3      stage failure",
                             "\n  4      host failure", "\n  128+N  a program was killed",
                             "\n  $ pipeline-host\n  Function pipelines made easy!\n",
                             "\n  How do you want to configure 'lacks'?\n  > bar\n"})
        EXPECT_NE(o.out.find(part), std::string::npos) << part;
    for (const char* name : NAMES) EXPECT_FALSE(d.ran(name)) << name;
}

TEST(PipelineHost, VersionPrintsItsNameAndVersionOnDescriptorOneAndStartsNothing) {
    probe_dir d;
    for (const char* option : {"--version", "-V"}) {
        host_run r = run_of(d);
        r.args = {option};
        const host_outcome o = run_host(r);
        EXPECT_EQ(o.status, 0) << option;
        EXPECT_EQ(o.out, "pipeline-host " PROJECT_VERSION "\n") << option;
        EXPECT_EQ(o.err, "") << option;
    }
    for (const char* name : NAMES) EXPECT_FALSE(d.ran(name)) << name;
}

TEST(PipelineHost, HelpAsShortOptionIsTheSameText) {
    probe_dir d;
    host_run r = run_of(d);
    r.args = {"--help"};
    const host_outcome long_form = run_host(r);
    r.args = {"-h"};
    const host_outcome short_form = run_host(r);
    EXPECT_EQ(short_form.status, 0);
    EXPECT_EQ(short_form.out, long_form.out);
}

// Descriptor 1 closed, or full: the text cannot go out, and pipeline-host
// says why where it can.
TEST(PipelineHost, HelpAndVersionSayWhyOnDescriptorTwoWhenDescriptorOneCannotTakeThem) {
    probe_dir d;
    host_run closed = run_of(d);
    closed.args = {"--help"};
    closed.closed_fds = {1};
    const host_outcome o = run_host(closed);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "pipeline-host: cannot write the help on descriptor 1: Bad file descriptor\n");

    host_run full;
    full.path = "/bin/sh";
    full.args = {"-c", "exec \"$0\" --version > /dev/full", d.host()};
    const host_outcome f = run_host(full);
    EXPECT_EQ(f.status, 4);
    EXPECT_EQ(f.err, "pipeline-host: cannot write the version on descriptor 1: No space left on device\n");
}

// With core dumps allowed, SIGQUIT ends pipeline-host by that signal, as it
// ends the programs, but leaves no core of pipeline-host's own: it only
// passes on how the run ended. (The stand-ins ignore the signal, so that
// pipeline-host ends them after the grace period and no core of theirs is
// written either.)
TEST(PipelineHost, EndsBySigquitWithoutACoreOfItsOwn) {
    probe_dir d;
    d.plan_all("ignore 3\nready\nhang\n");
    host_run r;
    r.path = "/bin/sh";
    r.args = {"-c", "cd \"$1\" && ulimit -c unlimited && exec \"$0\"", d.host(), d.path()};
    r.interrupt_after_lines = 6;
    r.interrupt = SIGQUIT;
    r.interrupt_group = false;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.signal, SIGQUIT) << o.err;
    EXPECT_FALSE(o.core_dumped);
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/core"));
}

TEST(PipelineHost, TakesEveryProgramAlongWhenItIsKilledItself) {
    probe_dir d;
    d.plan_all("ready\nhang\n");
    host_run r = run_of(d);
    r.interrupt_after_lines = 6;
    r.interrupt = SIGKILL;
    r.interrupt_group = false;
    const host_outcome o = run_host(r);
    // The run ends for the runner once nothing holds descriptors 1 and 2.
    ASSERT_FALSE(o.timed_out) << "a program outlived pipeline-host";
    EXPECT_EQ(o.signal, SIGKILL);
}

// One case of the exit status table, built up step by step.
struct status_case {
    std::string name;
    int expected = 0;
    std::vector<std::pair<std::string, std::string>> plans;  // over the good ends
    std::vector<std::string> report_lines;  // each must be a line of descriptor 2
    std::string says;                       // and this must be in it
    std::vector<std::string> args{"--report"};
    std::string missing;    // a program removed
    std::string spoiled;    // a program exec refuses
    // Programs whose file is patched (probe_dir::patch): program, from, to.
    std::vector<std::array<std::string, 3>> patches;
    int interrupt = 0;      // sent once every program has said it is ready
    bool interrupt_group = true;
    std::vector<int> closed_fds;  // closed in pipeline-host by its parent
    std::vector<std::string> environment;  // in pipeline-host's
    bool nothing_started = false;

    status_case(std::string n, int status) : name(std::move(n)), expected(status) {}
    status_case& plan(const std::string& program, const std::string& text) {
        plans.emplace_back(program, text);
        return *this;
    }
    status_case& all_wait() {
        for (const char* program : NAMES) plan(program, "ready\nhang\n");
        return *this;
    }
    status_case& reports(const std::string& line) {
        report_lines.push_back(line);
        return *this;
    }
    status_case& reports_every(const std::string& how) {
        for (const char* program : NAMES) reports(std::string(program) + ": " + how);
        return *this;
    }
    status_case& saying(const std::string& text) {
        says = text;
        return *this;
    }
    status_case& with_args(std::vector<std::string> a) {
        args = std::move(a);
        return *this;
    }
    status_case& without(const std::string& program) {
        missing = program;
        return *this;
    }
    status_case& without_all() {
        missing = "*";
        return *this;
    }
    status_case& spoiling(const std::string& program) {
        spoiled = program;
        return *this;
    }
    status_case& patching(const std::string& program, const std::string& from, const std::string& to) {
        patches.push_back({program, from, to});
        return *this;
    }
    status_case& with_environment(std::vector<std::string> settings) {
        environment = std::move(settings);
        return *this;
    }
    status_case& closing(int fd) {
        closed_fds.push_back(fd);
        return *this;
    }
    status_case& starting_nothing() {
        nothing_started = true;
        return *this;
    }
    status_case& interrupted_by(int signal, bool whole_group) {
        interrupt = signal;
        interrupt_group = whole_group;
        return *this;
    }
};

void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }

class PipelineHostExit : public testing::TestWithParam<status_case> {};

const std::string KILLED_BY_HOST = "killed by signal 9 (SIGKILL), ended by pipeline-host";

const status_case STATUS_CASES[] = {
    status_case("ZeroWhenTheManagerReturnsOneAndEveryServiceEndsWithZero", 0)
        .reports("service: exit status 1")
        .reports("contains: exit status 0")
        .reports("word-count: exit status 0")
        .reports("lacks: exit status 0")
        .reports("compress: exit status 0")
        .reports("decompress: exit status 0"),
    status_case("OneWhenTheManagerEndsWithAnotherStatus", 1)
        .plan("service", "exit 5\n")
        .reports("service: exit status 5")
        .saying("pipeline-host: service ended with status 5: no function was chosen\n"),
    // A stand-in's host layer tells nothing of what it read on descriptor 0.
    status_case("ThreeWhenAStageEndsWithAFailedReadAfterPassingTheEndOn", 3)
        .plan("lacks", "exit 4\n")
        .reports("lacks: exit status 4")
        .reports("contains: exit status 0")
        .saying("pipeline-host: lacks ended with status 4: a line could not be read: a read failed, or a line "
                "was over 1023 bytes\n"),
    status_case("ThreeWhenAStageEndsWithoutItsMarkerAndTheRestIsEndedAfterTheGracePeriod", 3)
        .plan("lacks", "exit 3\n")
        .plan("contains", "hang\n")
        .reports("lacks: exit status 3")
        .reports("contains: " + KILLED_BY_HOST)
        .saying("pipeline-host: lacks ended with status 3: a write failed, so the run cannot finish; ended the "
                "programs still running after 2 seconds: contains\n"),
    status_case("OneHundredTwentyEightPlusTheSignalThatKilledAProgram", 128 + SIGTERM)
        .plan("word-count", "raise 15\n")
        .reports("word-count: killed by signal 15 (SIGTERM)")
        .reports("service: exit status 1")
        .saying("pipeline-host: word-count was killed by signal 15 (SIGTERM)\n"),
    status_case("OneHundredTwentyEightPlusTheSignalWhenTheManagerDiesWhileTheServicesWait", 128 + SIGUSR1)
        .all_wait()
        .plan("service", "raise 10\n")
        .reports("service: killed by signal 10 (SIGUSR1)")
        .reports("lacks: " + KILLED_BY_HOST)
        .reports("decompress: " + KILLED_BY_HOST)
        .saying("pipeline-host: service was killed by signal 10 (SIGUSR1), so the run cannot finish"),
    status_case("TwoForAnUnknownOptionWithNothingStarted", 2)
        .with_args({"--report", "--bogus"})
        .saying("pipeline-host: unknown option '--bogus'\nTry 'pipeline-host --help'.\n"),
    // An argument is a stage now; one that cannot run is refused up front.
    status_case("TwoForAStageThatCannotRunWithNothingStarted", 2)
        .with_args({"lacks"})
        .saying("pipeline-host: function 'lacks' needs a configuration"),
    status_case("TwoForAStageThatNamesAFileWithAWordOnDescriptorZero", 2)
        .with_args({"contains foo", PIPELINE_HOST})
        .saying("pipeline-host: unknown function '" PIPELINE_HOST "'; the functions are contains, word-count, "
                "lacks, compress and decompress\npipeline-host: '" PIPELINE_HOST
                "' names a file; the input comes on descriptor 0: < " PIPELINE_HOST "\nTry"),
    status_case("TwoForTraceWithoutAFileNameWithNothingStarted", 2)
        .with_args({"--trace"})
        .saying("pipeline-host: option '--trace' needs a file name\n"),
    status_case("FourWhenTheTraceFileCannotBeOpenedWithNothingStarted", 4)
        .with_args({"--trace=/nonexistent/trace"})
        .starting_nothing()
        .saying("pipeline-host: cannot open the trace file '/nonexistent/trace': No such file or directory\n"),
    status_case("FourWhenTheTraceCannotBeWrittenThoughTheRunWentWell", 4)
        .with_args({"--report", "--trace", "/dev/full"})
        .reports("service: exit status 1")
        .reports("lacks: exit status 0")
        .saying("pipeline-host: cannot write the trace file '/dev/full': No space left on device\n"),
    status_case("FourWhenAProgramIsMissingWithNothingStarted", 4)
        .without("compress")
        .saying("/compress): No such file or directory\npipeline-host: nothing was started\n"),
    // A copy of pipeline-host alone: one line, saying where it looked.
    status_case("FourSayingWhereItLookedWhenNoProgramIsThere", 4)
        .without_all()
        .saying("pipeline-host: none of its programs is in /"),
    status_case("FourWhenAProgramIsNoProgramWithNothingStarted", 4)
        .spoiling("decompress")
        .saying("/decompress): it is not a 32-bit x86 program\npipeline-host: nothing was started\n"),
    // The 32-bit runtime missing, a program the loader would refuse, or
    // nothing here that runs 32-bit programs: found before anything starts,
    // whether the kernel or the emulator would run the programs; what to
    // install, said once.
    status_case("FourSayingWhatToInstallWhenThe32BitRuntimeLoaderIsMissing", 4)
        .patching("lacks", std::string("/lib/ld-linux.so.2\0", 19), std::string("/lie/ld-linux.so.2\0", 19))
        .saying("/lacks): the 32-bit runtime loader /lie/ld-linux.so.2 is missing; install libc6-i386\n"
                "pipeline-host: nothing was started\n"),
    status_case("FourNamingTheMissing32BitLibraryOnceWhenTwoProgramsNeedIt", 4)
        .patching("compress", std::string("libgcc_s.so.1\0", 14), std::string("libgcc_q.so.1\0", 14))
        .patching("decompress", std::string("libgcc_s.so.1\0", 14), std::string("libgcc_q.so.1\0", 14))
        .saying("compress): the 32-bit library libgcc_q.so.1 that it needs is missing; install the 32-bit "
                "package that holds it\n"),
    // A program header size that no loader accepts: the kernel would refuse
    // it as a kernel without 32-bit support refuses every 32-bit program.
    status_case("FourNamingAProgramWhoseHeadersAreDamaged", 4)
        .patching("word-count", std::string("\x34\x00\x20\x00", 4), std::string("\x34\x00\x21\x00", 4))
        .saying("/word-count): its headers are damaged, so it cannot be loaded\n"),
    status_case("FourSayingToInstallTheEmulatorWhereNothingRuns32BitPrograms", 4)
        .with_environment({"PIPELINE_HOST_EMULATE=1", "PATH=/nonexistent"})
        .starting_nothing()
        .saying("pipeline-host: this kernel runs no 32-bit programs; install qemu-user-static\n"),
    status_case("FourWhenDescriptorZeroIsNotOpenWithNothingStarted", 4)
        .closing(0)
        .saying("pipeline-host: descriptor 0 is not open\n"),
    status_case("OneHundredThirtyWhenTheUserPressesCtrlC", 128 + SIGINT)
        .all_wait()
        .interrupted_by(SIGINT, true)
        .reports_every("killed by signal 2 (SIGINT)"),
    status_case("OneHundredThirtyWhenTheUserPressesCtrlCDuringATracedRun", 128 + SIGINT)
        .with_args({"--report", "--trace=/dev/null"})
        .all_wait()
        .interrupted_by(SIGINT, true)
        .reports_every("killed by signal 2 (SIGINT)"),
    status_case("OneHundredFortyThreeWhenOnlyPipelineHostIsTerminatedAndPassesItOn", 128 + SIGTERM)
        .all_wait()
        .interrupted_by(SIGTERM, false)
        .reports_every("killed by signal 15 (SIGTERM)"),
};

TEST_P(PipelineHostExit, FollowsTheTable) {
    const status_case& c = GetParam();
    probe_dir d;
    plan_good_ends(d);
    for (const auto& [name, plan] : c.plans) d.plan(name, plan);
    for (const char* name : NAMES)
        if (c.missing == name || c.missing == "*") d.remove(name);
    if (!c.spoiled.empty()) d.spoil(c.spoiled);
    for (const auto& [program, from, to] : c.patches) d.patch(program, from, to);

    host_run r = run_of(d);
    r.args = c.args;
    r.interrupt_after_lines = 6;
    r.interrupt = c.interrupt;
    r.interrupt_group = c.interrupt_group;
    r.closed_fds = c.closed_fds;
    r.environment = c.environment;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    // Interrupted, pipeline-host ends by the same signal: its parent sees
    // the signal, and a shell shows 128+N.
    if (c.interrupt != 0) {
        ASSERT_FALSE(o.exited) << o.err;
        EXPECT_EQ(o.signal, c.interrupt);
        EXPECT_EQ(128 + o.signal, c.expected);
    } else {
        ASSERT_TRUE(o.exited);
        EXPECT_EQ(o.status, c.expected) << o.err;
    }
    // Only the ends pipeline-host did not cause are explained.
    if (c.interrupt != 0) {
        EXPECT_EQ(o.err.find(" ended with status "), std::string::npos) << o.err;
    }

    const std::vector<std::string> said = lines_of(o.err);
    for (const std::string& line : c.report_lines)
        EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line << "\nin:\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // One cause, said once: a run that started says at most one line of its
    // own; a copy with no programs beside it says where it looked, once.
    if (c.expected != 2 && c.expected != 4) {
        EXPECT_LE(count_of(o.err, "pipeline-host: "), 1U) << o.err;
    }
    if (c.missing == "*") {
        EXPECT_EQ(said.size(), 1U) << o.err;
    }

    const bool starts_nothing = c.expected == 2 || c.nothing_started || !c.missing.empty() ||
                                !c.closed_fds.empty() || !c.patches.empty() || !c.spoiled.empty();
    if (starts_nothing) {
        for (const char* name : NAMES) EXPECT_FALSE(d.ran(name)) << name;
    }
    if (!c.patches.empty()) {
        EXPECT_EQ(count_of(o.err, "pipeline-host: cannot start "), 1U) << o.err;
    } else if (!starts_nothing) {
        EXPECT_EQ(report_lines(said), 6) << o.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineHostExit, testing::ValuesIn(STATUS_CASES),
                         [](const testing::TestParamInfo<status_case>& info) { return info.param.name; });

// for f in *; do pipeline-host ...; done: one Ctrl-C (SIGINT to the whole
// foreground group) ends the loop, not only the run within it, as the shell
// sees its command killed by the signal.
TEST(PipelineHost, OneCtrlCStopsAShellLoopAroundIt) {
    probe_dir d;
    for (const char* program : NAMES) d.plan(program, "ready\nhang\n");
    host_run r = run_of(d);
    r.args = {"-c", "for i in 1 2 3; do \"$0\"; echo \"next after $?\"; done", r.path};
    r.path = "/bin/bash";
    r.interrupt_after_lines = 6;
    r.interrupt = SIGINT;
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.out << o.err;
    EXPECT_FALSE(o.exited) << o.out;
    EXPECT_EQ(o.signal, SIGINT);
    EXPECT_EQ(o.out.find("next"), std::string::npos) << o.out;
}
