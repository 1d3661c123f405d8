#include "run/filter_run.h"

#include "tell/message.h"
#include "platform/system.h"

namespace launcher {
namespace {

using tul::wire::STANDARD_ERROR;
using tul::wire::STANDARD_INPUT;
using tul::wire::STANDARD_OUTPUT;

constexpr std::size_t INPUT_PIPE_SIZE = std::size_t{1} << 20;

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

// What was read of the input to tell whether it is another tool's
// compressed file, for the first stage; nothing where it is not decompress.
input_start refuse_foreign_input(const stage_list& stages) {
    if (PROGRAMS[stages.front().program].service != tul::wire::DECOMPRESS) return {};
    input_start start = read_input_start(STANDARD_INPUT);
    if (const char* words = tul::wire::foreign_format_of(start.bytes)) {
        say(std::string("pipeline-host: the input looks like ") + words + ", not a stream that compress wrote\n");
        sys::quit(static_cast<int>(host_status::input_refused));
    }
    return start;
}

void close_once(int& fd) {
    if (fd < 0) return;
    sys::close_fd(fd);
    fd = -1;
}

}  // namespace

filter_run::filter_run(const stage_list& stages, const options& o, const timespec& start) {
    const input_start start_of_input = refuse_foreign_input(stages);
    null_fd_ = open_null_device();
    for (own_ends& e : ends_) e.input = e.output = null_fd_;

    answers_fd_ = answers_pipe(stages);
    ends_[MANAGER].input = answers_fd_;
    ends_[MANAGER].output = o.dialogue ? STANDARD_ERROR : null_fd_;

    const sys::pipe_ends in = open_pipe();
    // A larger pipe takes more of a file at each move, which costs nothing
    // more: its pages are the file's. Where the system refuses, the usual
    // one serves.
    std::size_t capacity = 0;
    sys::resize_pipe(in.write, INPUT_PIPE_SIZE, capacity);
    input_fd_ = in.read;
    input_ = std::make_unique<input_feed>(STANDARD_INPUT, in.write, start_of_input);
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
    output_fd_ = out.write;
    output_ = std::make_unique<output_copy>(out.read, STANDARD_OUTPUT);
    ends_[stages.back().program].output = out.write;

    if (o.progress) progress_ = std::make_unique<progress_meter>(*input_, start);
}

filter_run::~filter_run() {
    for (int* fd : {&null_fd_, &answers_fd_, &input_fd_, &output_fd_, &wired_read_, &wired_write_}) close_once(*fd);
}

void filter_run::started(event_loop& loop) {
    // A stage must see the end of its input once pipeline-host closes its
    // end, and pipeline-host the end of the output once the last stage ends.
    for (int* fd : {&null_fd_, &answers_fd_, &input_fd_, &output_fd_, &wired_read_}) close_once(*fd);
    loop.add(*input_);
    loop.add(*output_);
    if (progress_) loop.add(*progress_);
}

void filter_run::program_ended(int index, const ending& e) {
    // A manager that ended otherwise may have left a stage unwired: the
    // stages then pause their whole time, as in a typed run.
    if (index != MANAGER || e.kind != end_kind::exited || e.value != tul::wire::manager_status::WIRED) return;
    close_wired_write();
}

void filter_run::finish(run_result& r) {
    input_->leave_offset();
    output_->finish();
    close_wired_write();
    if (progress_) progress_->finish();
    if (output_->reader_gone()) output_reader_gone(r);
    r.input_refused = input_->problem() != input_problem::none;
    r.input_refusal = input_->refusal();
}

void filter_run::close_wired_write() { close_once(wired_write_); }

}  // namespace launcher
