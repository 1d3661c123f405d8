#include "start/start.h"

#include "tell/message.h"
#include "start/runtime_check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/wait.h>

namespace launcher {
namespace {

// The ends a settings record names above the arrangement, which stay open
// in the program under their own numbers; -1 fills the rest.
constexpr std::size_t KEPT_MOST = tul::wire::SETTINGS.size();
using kept_ends = std::array<int, KEPT_MOST>;

kept_ends kept_by(const tul::wire::host_settings& s) {
    kept_ends kept;
    kept.fill(-1);
    std::size_t n = 0;
    for (const tul::wire::setting& f : tul::wire::SETTINGS)
        if (f.fd != nullptr && s.*f.fd >= FIRST_FREE_FD) kept[n++] = s.*f.fd;
    return kept;
}

struct placement {
    int from;  // the end where pipeline-host holds it, at or above FIRST_FREE_FD
    int to;    // its number in the program
};

// Everything a child needs, worked out before the fork: after it the child
// only makes system calls (no allocation, no locks).
struct child_plan {
    std::array<placement, 2 * CHANNEL_COUNT + 2> moves{};  // the channels', then 0 and 1
    int move_count = 0;
    std::array<bool, FIRST_FREE_FD> placed{};  // numbers below FIRST_FREE_FD that receive an end
    std::string file;                   // what to exec: the program, or the emulator
    std::vector<std::string> arguments; // its argument vector
    std::vector<std::string> environment;  // its whole environment: its settings record
    int report_fd = -1;  // writing end of the start report pipe
    kept_ends kept{};  // ends kept open under their own numbers, or -1
    pid_t host = 0;
};

struct started {
    pid_t pid = 0;        // 0: not started
    int report_fd = -1;   // reading end of the start report pipe; -1 once confirmed
};

using starts = std::array<started, PROGRAM_COUNT>;

void add_move(child_plan& plan, int from, int to) {
    plan.moves[plan.move_count++] = {from, to};
    plan.placed[to] = true;
}

child_plan plan_for(const std::string& dir, int index, const channels& c, const own_ends& own, const runner& how,
                    int report_fd) {
    const program& p = PROGRAMS[index];
    child_plan plan;
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        if (gets_control_fd(p, i)) add_move(plan, c[i].write, control_fd(i));
        if (gets_channel_read_fd(p, i)) add_move(plan, c[i].read, channel_read_fd(i));
    }
    if (own.input != SHARED) add_move(plan, own.input, 0);
    if (own.output != SHARED) add_move(plan, own.output, 1);
    plan.environment = tul::wire::settings_text(own.settings);
    const std::string path = program_path(dir, index);
    plan.file = how.file(path);
    plan.arguments = how.arguments(path, p.name);
    plan.report_fd = report_fd;
    plan.kept = kept_by(own.settings);
    plan.host = sys::own_id();
    return plan;
}

// Closes everything from FIRST_FREE_FD up but the start report pipe and the
// kept ends (all at or above FIRST_FREE_FD; -1 for none).
int close_above_arrangement(const child_plan& plan) {
    std::array<int, KEPT_MOST + 1> keep{};
    std::copy(plan.kept.begin(), plan.kept.end(), keep.begin());
    keep.back() = plan.report_fd;
    std::sort(keep.begin(), keep.end());
    unsigned int first = FIRST_FREE_FD;
    for (const int fd : keep) {
        if (fd < static_cast<int>(first)) continue;  // none, or kept already
        if (fd > static_cast<int>(first))
            if (int e = sys::close_range(first, static_cast<unsigned int>(fd) - 1)) return e;
        first = static_cast<unsigned int>(fd) + 1;
    }
    return sys::close_range(first, UINT_MAX);
}

int prepare_child(const child_plan& plan) {
    if (int e = sys::on_parent_death(SIGKILL)) return e;
    // pipeline-host may have ended before the request above took effect.
    if (sys::parent_id() != plan.host) return ESRCH;
    reset_signals();
    for (int fd = 0; fd < FIRST_CHANNEL_FD; ++fd)
        if (int e = sys::keep_across_exec(fd)) return e;
    for (int i = 0; i < plan.move_count; ++i)
        if (int e = sys::place(plan.moves[i].from, plan.moves[i].to)) return e;
    for (int fd = FIRST_CHANNEL_FD; fd <= LAST_CHANNEL_FD; ++fd)
        if (!plan.placed[fd]) sys::close_fd(fd);  // mostly nothing is open there
    for (const int kept : plan.kept)
        if (kept >= 0)
            if (int e = sys::keep_across_exec(kept)) return e;
    return close_above_arrangement(plan);
}

// A list as execve takes it, pointing into `strings`.
std::vector<char*> pointers_to(const std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (const std::string& s : strings) list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

[[noreturn]] void become(const child_plan& plan, char* const* argv, char* const* env) {
    int error = prepare_child(plan);
    if (error == 0) error = sys::exec(plan.file.c_str(), argv, env);
    sys::write_all(plan.report_fd, &error, sizeof error);
    sys::quit(START_FAILED);
}

started start_one(const std::string& dir, int index, const channels& c, const own_ends& own, const runner& how) {
    const sys::pipe_ends report = open_pipe();
    const child_plan plan = plan_for(dir, index, c, own, how, report.write);
    const std::vector<char*> argv = pointers_to(plan.arguments);
    const std::vector<char*> env = pointers_to(plan.environment);
    pid_t pid = 0;
    if (int e = sys::fork_process(pid)) fail(std::string("cannot start ") + PROGRAMS[index].name, e);
    if (pid == 0) become(plan, argv.data(), env.data());
    sys::close_fd(report.write);
    return {pid, report.read};
}

// 0 once the exec of `s` has succeeded (its report pipe closes without a
// word), else the error of the exec or of the setup before it.
int confirm(started& s) {
    int error = 0;
    size_t got = 0;
    const int e = sys::read_some(s.report_fd, &error, sizeof error, got);
    sys::close_fd(s.report_fd);
    s.report_fd = -1;
    if (e != 0) return e;
    return got == 0 ? 0 : error;
}

program_ids ids_of(const starts& s) {
    program_ids ids{};
    for (int i = 0; i < PROGRAM_COUNT; ++i) ids[i] = s[i].pid;
    return ids;
}

[[noreturn]] void abandon(const std::string& dir, const starts& s, int failed, int error, const runner& how) {
    kill_and_reap(ids_of(s));
    const std::string path = program_path(dir, failed);
    const std::string through = how.emulated() ? " through " + how.file(path) : "";
    give_up(std::string("cannot start ") + PROGRAMS[failed].name + " (" + path + ")" + through + ": " +
            std::strerror(error));
}

// Starts the programs of `order` one after the other, without waiting for
// any exec.
void start_each(const std::string& dir, const std::vector<int>& order, const channels& c, const program_ends& ends,
                const runner& how, starts& s) {
    for (const int i : order) s[i] = start_one(dir, i, c, ends[i], how);
}

using start_errors = std::array<int, PROGRAM_COUNT>;

// The error of each start's exec, or of the setup before it; 0 where the
// exec succeeded or nothing was started.
start_errors confirm_each(starts& s) {
    start_errors errors{};
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (s[i].report_fd >= 0) errors[i] = confirm(s[i]);
    return errors;
}

// A kernel that runs no 32-bit program refuses each of them at its exec,
// with "Exec format error", before any has run. The checks found every one
// whole, so a refusal of them all is the kernel's.
bool refused_by_kernel(const std::vector<int>& order, const start_errors& errors) {
    return std::all_of(order.begin(), order.end(), [&errors](int i) { return errors[i] == ENOEXEC; });
}

// The trial of emulator_runs in the child: the null device on 0 to
// LAST_CHANNEL_FD, `done` kept (its writing end closes when the trial
// ends), nothing else.
[[noreturn]] void become_trial(int null_fd, int done, const std::string& file, char* const* argv) {
    char* const no_settings[] = {nullptr};
    int error = sys::on_parent_death(SIGKILL);
    if (error == 0) reset_signals();
    for (int fd = 0; fd <= LAST_CHANNEL_FD && error == 0; ++fd) error = sys::place(null_fd, fd);
    if (error == 0) error = sys::keep_across_exec(done);
    if (error == 0 && done > FIRST_FREE_FD) error = sys::close_range(FIRST_FREE_FD, static_cast<unsigned int>(done) - 1);
    if (error == 0) error = sys::close_range(static_cast<unsigned int>(done) + 1, UINT_MAX);
    if (error == 0) sys::exec(file.c_str(), argv, no_settings);
    sys::quit(START_FAILED);
}

}  // namespace

void reset_signals(std::initializer_list<int> ignored) {
    for (int s = 1; s < NSIG; ++s) sys::default_action(s);  // refused for KILL, STOP: fine
    for (const int s : ignored) sys::ignore_signal(s);
    sigset_t none;
    sigemptyset(&none);
    sys::set_signal_mask(none);
}

bool emulator_runs(const runner& how, const std::string& dir, int index) {
    const std::string path = program_path(dir, index);
    const std::vector<std::string> arguments = how.arguments(path, PROGRAMS[index].name);
    const std::vector<char*> argv = pointers_to(arguments);
    // Above the arrangement, so that placing it there never closes it.
    int null_fd = -1;
    if (sys::open_null(null_fd) != 0) return true;
    if (sys::move_at_or_above(null_fd, FIRST_FREE_FD, null_fd) != 0) {
        sys::close_fd(null_fd);
        return true;
    }
    const sys::pipe_ends done = open_pipe();
    pid_t pid = 0;
    const int e = sys::fork_process(pid);
    if (e == 0 && pid == 0) become_trial(null_fd, done.write, how.file(path), argv.data());
    for (const int fd : {null_fd, done.write}) sys::close_fd(fd);
    // Unknown (no trial): the program's own words stand.
    if (e != 0) {
        sys::close_fd(done.read);
        return true;
    }
    pollfd ended{done.read, POLLIN, 0};
    int ready = 0;
    const timespec limit{TRIAL_SECONDS, 0};
    while (sys::poll_fds(&ended, 1, &limit, ready) == EINTR) {
    }
    sys::close_fd(done.read);
    if (ready == 0) sys::send_signal(pid, SIGKILL);
    int wait_status = 0;
    if (sys::wait_for(pid, wait_status) != 0) return true;
    return ready != 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == TRIAL_STATUS;
}

void kill_and_reap(const program_ids& ids) {
    for (const pid_t pid : ids) {
        if (pid == 0) continue;
        int wait_status = 0;
        sys::send_signal(pid, SIGKILL);
        sys::wait_for(pid, wait_status);
    }
}

sys::pipe_ends open_pipe() {
    sys::pipe_ends p;
    if (int e = sys::make_pipe(p)) fail("cannot create a pipe", e);
    if (int e = sys::move_at_or_above(p.read, FIRST_FREE_FD, p.read)) fail("cannot move a pipe end", e);
    if (int e = sys::move_at_or_above(p.write, FIRST_FREE_FD, p.write)) fail("cannot move a pipe end", e);
    return p;
}

std::string program_path(const std::string& dir, int index) { return dir + "/" + PROGRAMS[index].name; }

void check_programs(const std::string& dir, const program_set& to_start) {
    std::vector<std::string> problems, lines;
    bool all_missing = true;
    for (int i = 0; i < PROGRAM_COUNT; ++i) {
        if (!to_start[i]) continue;
        const std::string path = program_path(dir, i);
        const start_problem problem = check_program(path);
        all_missing = all_missing && problem.missing;
        if (problem.words.empty()) continue;
        // A missing runtime file is said once, for the first program that
        // needs it.
        const bool said = std::find(problems.begin(), problems.end(), problem.words) != problems.end();
        if (!problem.runtime || !said)
            lines.push_back(std::string("pipeline-host: cannot start ") + PROGRAMS[i].name + " (" + path +
                            "): " + problem.words + "\n");
        problems.push_back(problem.words);
    }
    if (problems.empty()) return;
    if (all_missing) give_up("none of its programs is in " + dir + ", where it looks for them; nothing was started");
    for (const std::string& line : lines) say(line);
    give_up("nothing was started");
}

program_ids start_all(const std::string& dir, const channels& c, const program_ends& ends,
                      const program_set& to_start, runner& how) {
    // The services first, then the manager, which writes to them.
    std::vector<int> order;
    for (int i = 0; i < PROGRAM_COUNT; ++i)
        if (i != MANAGER && to_start[i]) order.push_back(i);
    if (to_start[MANAGER]) order.push_back(MANAGER);
    if (order.empty()) return {};
    starts s{};
    start_each(dir, order, c, ends, how, s);
    start_errors errors = confirm_each(s);
    if (!how.emulated() && refused_by_kernel(order, errors)) {
        kill_and_reap(ids_of(s));
        how.kernel_refused();
        s = {};
        start_each(dir, order, c, ends, how, s);
        errors = confirm_each(s);
    }
    for (const int i : order)
        if (errors[i] != 0) abandon(dir, s, i, errors[i], how);
    return ids_of(s);
}

}  // namespace launcher
