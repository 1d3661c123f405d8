// The last stage's output on its way to descriptor 1, in a run with stages.
//
// The last stage writes into a pipe that only pipeline-host reads; it passes
// every byte on to descriptor 1 but the end-of-stream marker (NUL, newline)
// that the stage writes last. Where descriptor 1 takes them so (a pipe, a
// file), the bytes are moved out of the pipe with splice, without a copy,
// all but the last two that have come, which are read: no other byte of a
// stage's output is NUL, so those two tell whether the marker has come.
// Anywhere else (a terminal), they are read and written. When the reader of
// descriptor 1 has gone, the copy stops and the part reports SIGPIPE as its
// ending, so the run ends at once and quietly, as a filter's does. Where
// descriptor 1 is the terminal that shows the progress line (message.h),
// that line is wiped before output reaches it, so that the output stays
// whole on the screen.
//
// A part of a run split into parts writes only in its turn, once the parts
// before it have written all theirs: until then it holds what comes, as far
// as the memory that all parts share allows (chunk_pool), and beyond it
// leaves the rest in the pipe, where the part's last stage waits for room.
#pragma once

#include "run/events.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Memory for the output that parts hold until their turn: chunks of CHUNK
// bytes out of one stretch of `limit` bytes, mapped at the first lend, and
// given back once written, so that what one part gave back serves the next
// without the kernel clearing fresh pages for it. Past the limit (the rest
// of a part once its programs have ended) a chunk comes from the heap.
class chunk_pool {
public:
    static constexpr std::size_t CHUNK = std::size_t{1} << 20;

    explicit chunk_pool(std::size_t limit) : limit_(limit / CHUNK * CHUNK) {}
    chunk_pool(const chunk_pool&) = delete;
    chunk_pool& operator=(const chunk_pool&) = delete;
    ~chunk_pool();

    bool can_lend() const { return !free_.empty() || used_ < limit_; }
    char* lend();
    void give_back(char* chunk);

private:
    std::size_t limit_;
    char* memory_ = nullptr;   // the stretch, once mapped
    std::size_t used_ = 0;     // of it, lent at least once
    std::vector<char*> free_;  // given back, to lend again
    std::vector<std::unique_ptr<char[]>> extra_;  // past the limit
};

class output_copy : public poll_part {
public:
    // Reads `from`, pipeline-host's end of the last stage's output pipe,
    // which it owns from now on and sets non-blocking; writes to `to`
    // (descriptor 1), whose mode it leaves alone: others share it. With a
    // `pool`, it holds what comes in chunks of the pool's until
    // take_turn().
    output_copy(int from, int to, chunk_pool* pool = nullptr);
    ~output_copy() override;

    // Slot 0 reads the pipe, slot 1 writes the output.
    int slots() const override { return 2; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;
    int take_ending() override;

    // From now on writes to `to`: what it holds first.
    void take_turn();

    // From now on takes what comes out of the stage's way and drops it: the
    // run no longer needs it.
    void drop();

    // Whether the pipe has ended and everything it gave but the marker has
    // been passed on, or dropped.
    bool done() const;

    // Once every program has ended: takes in what is left in the pipe and,
    // in its turn, writes it all but the marker at its end; then closes the
    // pipe.
    void finish();

    // All that came, but the marker, for a part whose output is held and
    // read, not written; once the pipe has ended.
    std::string held_text() const;

    // Whether the reader of the output went away before all was written.
    bool reader_gone() const { return gone_; }

private:
    struct chunk {
        char* bytes;
        std::size_t start = 0;  // written of it
        std::size_t end = 0;    // filled of it
    };

    bool take_in();
    bool hold_in(bool past_limit = false);
    void move_on();
    void pass_on(std::size_t limit);
    bool pass_chunk(std::size_t limit);
    bool write_out(const char* bytes, std::size_t count, std::size_t& wrote);
    void close_pipe();
    void give_back_chunks();
    bool holding() const { return pool_ != nullptr; }
    std::string_view held() const { return {buffer_.data() + start_, end_ - start_}; }
    void drop_held() { start_ = end_ = 0; }

    int from_;
    int to_;
    // buffer_[start_, end_) has been read from the pipe and not yet written.
    // Each read goes straight in after end_, so the bytes are not copied on
    // their way; the buffer holds a read's worth more than poll lets in.
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    // What a part held before its turn, in order, before buffer_'s bytes.
    std::deque<chunk> chunks_;
    chunk_pool* pool_;            // until its turn; null from then on
    chunk_pool* lender_;          // where its chunks go back
    bool moves_ = true;           // descriptor 1 takes bytes moved out of the pipe
    bool moving_ = false;         // a move waits for room on descriptor 1
    bool dropping_ = false;
    bool gone_ = false;
    bool ending_taken_ = false;
    bool shares_screen_ = false;  // `to` is the terminal of descriptor 2
};

}  // namespace launcher
