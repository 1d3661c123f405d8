#include "run/typed_run.h"

#include "tell/message.h"
#include "platform/files.h"
#include "platform/system.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace launcher {
namespace {

constexpr const char* CANNOT_READ = "cannot read what the programs found on descriptor 0";

}  // namespace

typed_run::typed_run(const std::string& trace_path, const timespec& start)
    : programs_(EVERY_PROGRAM, trace_path, start) {
    const sys::pipe_ends p = open_pipe();
    read_ = p.read;
    write_ = p.write;
    // Neither end may ever wait: the programs' host layer drops a mark that
    // finds the pipe full, and pipeline-host reads only what is there.
    for (const int end : {read_, write_})
        if (int e = sys::set_nonblocking(end)) fail("cannot set up a pipe", e);
    for (own_ends& e : ends_) e.settings.input_end = write_;
}

typed_run::~typed_run() {
    for (const int fd : {read_, write_})
        if (fd >= 0) sys::close_fd(fd);
}

void typed_run::start(const std::string& dir, runner& how, event_loop& loop, watch& w) {
    programs_.start(dir, how, ends_, w, nullptr);
    loop.add(programs_.channels());
    close_once(write_);
}

run_result typed_run::finish(watch& w) {
    run_result r = programs_.finish(w);
    r.typed = true;
    r.input_ended = input_ended();
    return r;
}

bool typed_run::input_ended() {
    // What the pipe holds is read without waiting for writers that might be
    // left: only the last byte counts.
    bool known = false;
    std::uint64_t waiting = 0;
    if (int e = bytes_waiting(read_, known, waiting)) fail(CANNOT_READ, e);
    if (!known) return false;
    char last = 0;
    std::array<char, 64> bytes{};
    while (waiting > 0) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(waiting, bytes.size()));
        if (int e = sys::read_some(read_, bytes.data(), want, got)) fail(CANNOT_READ, e);
        if (got == 0) return false;
        last = bytes[got - 1];
        waiting -= got;
    }
    return last == tul::wire::INPUT_ENDED_MARK;
}

}  // namespace launcher
