#include "filter.h"

#include "message.h"
#include "system.h"

namespace launcher {
namespace {

using tul::wire::STANDARD_ERROR;
using tul::wire::STANDARD_INPUT;
using tul::wire::STANDARD_OUTPUT;

int open_null_device() {
    int fd = -1;
    if (int e = sys::open_null(fd)) fail("cannot open the null device", e);
    if (int e = sys::move_at_or_above(fd, FREE_FD, fd)) fail("cannot open the null device", e);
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

filter_plumbing::filter_plumbing(const stage_list& stages, bool show_dialogue) {
    null_fd_ = open_null_device();
    for (own_ends& e : ends_) e = {.input = null_fd_, .output = null_fd_};

    answers_fd_ = answers_pipe(stages);
    ends_[MANAGER] = {.input = answers_fd_, .output = show_dialogue ? STANDARD_ERROR : null_fd_};

    const sys::pipe_ends in = open_pipe();
    input_fd_ = in.read;
    input_.emplace(STANDARD_INPUT, in.write, PROGRAMS[stages.front().program].service == tul::wire::DECOMPRESS);
    ends_[stages.front().program].input = in.read;
    ends_[stages.front().program].input_alone = true;

    const sys::pipe_ends wired = open_pipe();
    wired_read_ = wired.read;
    wired_write_ = wired.write;

    // Each stage's output has one reader, the next stage or pipeline-host,
    // so it may wait until the stage's input pauses; its input has one
    // reader too, the stage itself. The output is the descriptor that the
    // manager wires the stage to write.
    for (std::size_t p = 0; p < stages.size(); ++p) {
        const int next = p + 1 < stages.size() ? PROGRAMS[stages[p + 1].program].service : NO_SERVICE;
        own_ends& e = ends_[stages[p].program];
        e.held_output = tul::wire::wired_output_fd(next);
        e.bulk_input = true;
        e.wiring_done = wired_read_;
    }

    const sys::pipe_ends out = open_pipe();
    output_fd_ = out.write;
    output_.emplace(out.read, STANDARD_OUTPUT);
    ends_[stages.back().program].output = out.write;
}

void filter_plumbing::started(event_loop& loop) {
    // A stage must see the end of its input once pipeline-host closes its
    // end, and pipeline-host the end of the output once the last stage ends.
    for (int fd : {null_fd_, answers_fd_, input_fd_, output_fd_, wired_read_}) sys::close_fd(fd);
    null_fd_ = answers_fd_ = input_fd_ = output_fd_ = wired_read_ = -1;
    loop.add(*input_);
    loop.add(*output_);
}

void filter_plumbing::program_ended(int index, const ending& e) {
    // A manager that ended otherwise may have left a stage unwired: the
    // stages then pause their whole time, as in a typed run.
    if (index != MANAGER || e.kind != end_kind::exited || e.value != tul::wire::manager_status::WIRED) return;
    close_wired_write();
}

void filter_plumbing::finish() {
    output_->finish();
    close_wired_write();
}

void filter_plumbing::close_wired_write() {
    if (wired_write_ < 0) return;
    sys::close_fd(wired_write_);
    wired_write_ = -1;
}

}  // namespace launcher
