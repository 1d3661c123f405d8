#include "run/filter_programs.h"

#include "platform/files.h"
#include "platform/system.h"
#include "tell/message.h"

namespace launcher {
namespace {

// A larger pipe takes more of a file at each move, which costs nothing
// more: its pages are the file's; and lets the last stage run further
// ahead. Where the system refuses, the usual one serves.
constexpr std::size_t LARGE_PIPE = std::size_t{1} << 20;

void enlarge(int fd) {
    std::size_t capacity = 0;
    sys::resize_pipe(fd, LARGE_PIPE, capacity);
}

int open_null_device() {
    int fd = -1;
    if (int e = sys::open_null(fd)) fail("cannot open the null device", e);
    if (int e = sys::move_at_or_above(fd, FIRST_FREE_FD, fd)) fail("cannot open the null device", e);
    return fd;
}

// The answers fit in the pipe whole (five ids and five lines of at most
// CONFIG_LIMIT bytes), so they are written before the manager starts.
int answers_pipe(const stage_list& stages) {
    const sys::pipe_ends p = open_pipe();
    const std::string answers = dialogue_answers(stages);
    if (int e = sys::write_all(p.write, answers.data(), answers.size())) fail("cannot write the answers", e);
    sys::close_fd(p.write);
    return p.read;
}

}  // namespace

filter_programs::filter_programs(const stage_list& stages, bool show_dialogue) {
    null_fd_ = open_null_device();
    for (own_ends& e : ends_) e.input = e.output = null_fd_;

    answers_fd_ = answers_pipe(stages);
    ends_[MANAGER].input = answers_fd_;
    ends_[MANAGER].output = show_dialogue ? tul::wire::STANDARD_ERROR : null_fd_;

    const sys::pipe_ends in = open_pipe();
    enlarge(in.write);
    input_read_ = in.read;
    input_write_ = in.write;
    ends_[stages.front().program].input = in.read;
    ends_[stages.front().program].settings.own_input = true;

    const sys::pipe_ends wired = open_pipe();
    wired_read_ = wired.read;
    wired_write_ = wired.write;

    // Each stage's output has one reader, the next stage or pipeline-host,
    // so it may wait until the stage's input pauses; its input has one
    // reader too, the stage itself. The output is the descriptor that the
    // manager wires the stage to write.
    for (std::size_t p = 0; p < stages.size(); ++p) {
        const int next = p + 1 < stages.size() ? PROGRAMS[stages[p + 1].program].service : NO_SERVICE;
        tul::wire::host_settings& s = ends_[stages[p].program].settings;
        s.held_output = tul::wire::wired_output_fd(next);
        s.bulk_input = true;
        s.wiring_done = wired_read_;
    }

    const sys::pipe_ends out = open_pipe();
    enlarge(out.write);
    output_write_ = out.write;
    output_read_ = out.read;
    ends_[stages.back().program].output = out.write;
}

filter_programs::~filter_programs() {
    for (int* fd : {&null_fd_, &answers_fd_, &input_read_, &output_write_, &wired_read_, &wired_write_}) close_once(*fd);
}

void filter_programs::started() {
    for (int* fd : {&null_fd_, &answers_fd_, &input_read_, &output_write_, &wired_read_}) close_once(*fd);
}

void filter_programs::program_ended(int index, const ending& e) {
    // A manager that ended otherwise may have left a stage unwired: the
    // stages then pause their whole time, as in a typed run.
    if (index != MANAGER || e.kind != end_kind::exited || e.value != tul::wire::manager_status::WIRED) return;
    close_wired_write();
}

void filter_programs::close_wired_write() { close_once(wired_write_); }

}  // namespace launcher
