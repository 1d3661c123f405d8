#include "run/output_copy.h"

#include "platform/files.h"
#include "platform/system.h"
#include "tell/message.h"

#include <tul/wire.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace launcher {
namespace {

// The pipe's usual capacity: one read takes all that the last stage queued.
constexpr std::size_t READ_SIZE = tul::wire::PIPE_CAPACITY;

constexpr std::string_view MARKER = tul::wire::END_OF_STREAM_TEXT;

// How many bytes at the end of `s` may be the start of the marker that ends
// the output: they wait until more comes or the output ends.
std::size_t marker_tail(std::string_view s) {
    if (s.ends_with(MARKER)) return MARKER.size();
    if (s.ends_with(MARKER.substr(0, 1))) return 1;
    return 0;
}

}  // namespace

chunk_pool::~chunk_pool() {
    if (memory_ != nullptr) sys::unmap(memory_, limit_);
}

char* chunk_pool::lend() {
    if (!free_.empty()) {
        char* chunk = free_.back();
        free_.pop_back();
        return chunk;
    }
    if (used_ < limit_ && (memory_ != nullptr || sys::map_memory(limit_, memory_) == 0)) {
        char* chunk = memory_ + used_;
        used_ += CHUNK;
        return chunk;
    }
    return extra_.emplace_back(std::make_unique_for_overwrite<char[]>(CHUNK)).get();
}

void chunk_pool::give_back(char* chunk) { free_.push_back(chunk); }

output_copy::output_copy(int from, int to, chunk_pool* pool)
    : from_(from), to_(to), buffer_(2 * READ_SIZE), pool_(pool), lender_(pool),
      shares_screen_(sys::is_terminal(to) && same_file(to, tul::wire::STANDARD_ERROR)) {
    if (int e = sys::set_nonblocking(from_)) fail("cannot set up the output", e);
}

output_copy::~output_copy() {
    close_pipe();
    give_back_chunks();
}

void output_copy::fill(pollfd* fds) {
    if (dropping_ || holding()) {
        const bool room = dropping_ || pool_->can_lend() || (!chunks_.empty() && chunks_.back().end < chunk_pool::CHUNK);
        fds[0] = {room ? from_ : -1, POLLIN, 0};
        fds[1] = {-1, POLLOUT, 0};
        return;
    }
    const bool room = held().size() < READ_SIZE && !moving_;
    fds[0] = {room ? from_ : -1, POLLIN, 0};
    const bool ready = !gone_ && (moving_ || !chunks_.empty() || held().size() > marker_tail(held()));
    fds[1] = {ready ? to_ : -1, POLLOUT, 0};
}

void output_copy::serve(const pollfd* fds) {
    if (dropping_ || holding()) {
        if (fds[0].revents != 0) hold_in();
        return;
    }
    // Room on descriptor 1, or POLLERR there: its reader has gone.
    const bool writable = fds[1].revents != 0;
    // A move that waited for room is tried again, and fails if the reader
    // has gone; bytes are moved only while none are held: those go first.
    if (moving_ ? writable : fds[0].revents != 0) {
        if (moves_ && !gone_ && chunks_.empty() && held().empty()) move_on();
        else take_in();
    }
    // While the run goes on, a write on descriptor 1 must not wait: then
    // pipeline-host stays free to serve its signals and the input.
    if (writable && !moving_) pass_on(write_room(to_));
}

// Moves all but the last two bytes that have come out of the pipe onto
// descriptor 1, and reads those two, or reads where descriptor 1 takes no
// moved bytes.
void output_copy::move_on() {
    moving_ = false;
    std::uint64_t waiting = 0;
    if (sys::bytes_queued(from_, waiting) != 0 || waiting <= MARKER.size()) {
        take_in();
        return;
    }
    if (shares_screen_) wipe_in_place();
    std::size_t moved = 0;
    const int e = sys::splice_some(from_, nullptr, to_, static_cast<std::size_t>(waiting) - MARKER.size(), moved);
    if (e == EAGAIN) {
        moving_ = true;
        return;
    }
    if (e == EPIPE) {
        gone_ = true;
        return;
    }
    if (e == EINVAL) {
        moves_ = false;
        take_in();
        return;
    }
    if (e != 0) fail("cannot write the output", e);
}

int output_copy::take_ending() {
    if (!gone_ || ending_taken_) return 0;
    ending_taken_ = true;
    return SIGPIPE;
}

void output_copy::take_turn() {
    if (!holding()) return;
    pool_ = nullptr;
    // Bytes held last that may begin the marker wait where the marker is
    // looked for, behind the chunks.
    if (chunks_.empty()) return;
    chunk& last = chunks_.back();
    const std::size_t tail = marker_tail(std::string_view(last.bytes + last.start, last.end - last.start));
    std::memcpy(buffer_.data(), last.bytes + last.end - tail, tail);
    end_ = tail;
    last.end -= tail;
}

void output_copy::drop() {
    pool_ = nullptr;
    dropping_ = true;
    moving_ = false;
    drop_held();
    give_back_chunks();
}

bool output_copy::done() const {
    if (from_ >= 0) return false;
    return dropping_ || gone_ || (chunks_.empty() && (held().empty() || held() == MARKER));
}

std::string output_copy::held_text() const {
    std::string text;
    for (const chunk& c : chunks_) text.append(c.bytes + c.start, c.end - c.start);
    text.append(held());
    if (std::string_view(text).ends_with(MARKER)) text.resize(text.size() - MARKER.size());
    return text;
}

// Reads once into buffer_; false at the end of the pipe.
bool output_copy::take_in() {
    // Room for a whole read after what is held, which is less than a read
    // (a read is asked for only then); never more than there is room for.
    if (buffer_.size() - end_ < READ_SIZE) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() + READ_SIZE);
    std::size_t got = 0;
    const std::size_t room = std::min(READ_SIZE, buffer_.size() - end_);
    const int e = sys::read_some(from_, buffer_.data() + end_, room, got);
    if (e == EAGAIN) return true;
    if (e != 0) fail("cannot read the last stage's output", e);
    if (got == 0) {
        close_pipe();
        return false;
    }
    // Once the reader has gone, or the run needs no more, the rest is only
    // taken out of the stage's way.
    if (!gone_ && !dropping_) end_ += got;
    return true;
}

// Reads once into the last chunk held, or into a new one, or, dropping,
// out of the way; false at the end of the pipe.
bool output_copy::hold_in(bool past_limit) {
    if (dropping_) return take_in();
    if (chunks_.empty() || chunks_.back().end == chunk_pool::CHUNK) {
        if (!pool_->can_lend() && !past_limit) return true;
        chunks_.push_back({pool_->lend()});
    }
    chunk& c = chunks_.back();
    std::size_t got = 0;
    const int e = sys::read_some(from_, c.bytes + c.end, chunk_pool::CHUNK - c.end, got);
    if (e == EAGAIN) return true;
    if (e != 0) fail("cannot read the last stage's output", e);
    if (got == 0) {
        close_pipe();
        return false;
    }
    c.end += got;
    return true;
}

// Writes `count` bytes at most; false once the reader has gone.
bool output_copy::write_out(const char* bytes, std::size_t count, std::size_t& wrote) {
    wrote = 0;
    if (shares_screen_) wipe_in_place();
    const int e = sys::write_some(to_, bytes, count, wrote);
    if (e == EPIPE) {
        gone_ = true;
        drop_held();
        give_back_chunks();
        return false;
    }
    if (e != 0 && e != EAGAIN) fail("cannot write the output", e);
    return true;
}

// Writes up to `limit` of what the first chunk holds; whether it is all
// written.
bool output_copy::pass_chunk(std::size_t limit) {
    chunk& c = chunks_.front();
    const std::size_t ready = c.end - c.start;
    std::size_t wrote = 0;
    if (!write_out(c.bytes + c.start, ready < limit ? ready : limit, wrote)) return false;
    c.start += wrote;
    if (c.start < c.end) return false;
    lender_->give_back(c.bytes);
    chunks_.pop_front();
    return true;
}

// Writes up to `limit` of the bytes held, chunks first, keeping back a
// possible marker.
void output_copy::pass_on(std::size_t limit) {
    if (gone_) return;
    if (!chunks_.empty()) {
        pass_chunk(limit);
        return;
    }
    const std::size_t ready = held().size() - marker_tail(held());
    if (ready == 0) return;
    std::size_t wrote = 0;
    if (!write_out(held().data(), ready < limit ? ready : limit, wrote)) return;
    start_ += wrote;
    if (start_ == end_) drop_held();
}

void output_copy::finish() {
    // A part whose output is held and read, or dropped, only takes in the rest.
    if (holding() || dropping_) {
        while (from_ >= 0 && (holding() ? hold_in(true) : take_in())) {
        }
        return;
    }
    while (!gone_ && !chunks_.empty()) pass_on(READ_SIZE);
    while (from_ >= 0) {
        while (!gone_ && held().size() > marker_tail(held())) pass_on(READ_SIZE);
        if (!take_in()) break;
    }
    while (!gone_ && held().size() > marker_tail(held())) pass_on(READ_SIZE);
    // What is still held is the marker, or a NUL that began no marker.
    if (gone_ || held() == MARKER) return;
    if (shares_screen_) wipe_in_place();
    if (const int e = sys::write_all(to_, held().data(), held().size()); e == EPIPE) gone_ = true;
    else if (e != 0) fail("cannot write the output", e);
}

void output_copy::give_back_chunks() {
    for (const chunk& c : chunks_) lender_->give_back(c.bytes);
    chunks_.clear();
}

void output_copy::close_pipe() { close_once(from_); }

}  // namespace launcher
