// The user's input on its way to the first stage, in a run with stages.
//
// pipeline-host looks at the input line by line (line_check.h) and passes the
// whole lines that may go through on into a pipe that is the first stage's
// descriptor 0. A line the pipeline cannot carry whole stops the input
// before that line: the lines before it go through, then the end-of-stream
// line, and the feed keeps what it found, for pipeline-host to say once the
// lines before it are out. A last line without a newline gets one. At the
// end of the input the end-of-stream line (NUL, newline) follows, so every
// stage ends in order.
//
// How the bytes are looked at and moved depends on what descriptor 0 is,
// so that pipeline-host copies as few of them as it can:
//   - a regular file is mapped and looked at where its bytes are, in the
//     page cache, and each checked stretch is moved into the pipe with
//     splice, from the file: pipeline-host copies no byte (mapped);
//   - from a pipe, what has come is copied with tee into a pipe of
//     pipeline-host's own and read from there to be looked at, and the
//     checked whole lines are moved with splice, out of descriptor 0: one
//     copy, for the look (teed). The start of a line not yet ended is read
//     out of the way, so that the next wait is for bytes that are new;
//   - anything else (a terminal, a socket), and where the kernel refuses
//     those calls for a descriptor, is read into a buffer and written from
//     there, as it comes (copied).
// Whichever way, a line leaves as soon as it has come whole.
#pragma once

#include "platform/mapping.h"
#include "run/events.h"
#include "run/line_check.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace launcher {

// The input's first bytes, looked at before anything starts: at most
// FOREIGN_MAGIC_SPAN, fewer where the input ended (`ended`) or a read failed
// (`error`) first. From a regular file they are read where they are, and
// stay in the input (`taken` false); from anything else they were taken out
// of it.
struct input_start {
    std::string bytes;
    bool ended = false;
    int error = 0;
    bool taken = false;
};

input_start read_input_start(int from);

// The stretch of a regular file that a feed passes on: [begin, end) of the
// file, within `pages`; its lines are numbered from the one that begins at
// `first_line_at`, the start of the whole input, which `pages` holds too.
struct file_stretch {
    std::shared_ptr<const mapping> pages;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t first_line_at = 0;
};

class input_feed : public poll_part {
public:
    // Passes descriptor `from` on into `to`, pipeline-host's end of the
    // first stage's input pipe, which it owns from now on and sets
    // non-blocking; after `start` where its first bytes were looked at
    // already. Ends pipeline-host where it cannot set up.
    input_feed(int from, int to, const input_start& start = {});

    // Passes `stretch` of the regular file `from` on into `to`, as above; the
    // file's offset is not moved.
    input_feed(int from, int to, const file_stretch& stretch);
    ~input_feed() override;

    // Slot 0 waits for the input, slot 1 for room in the pipe.
    int slots() const override { return 2; }
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;

    // What stopped the input before its end, or none.
    input_problem problem() const { return problem_; }

    // The words that tell it, without "pipeline-host: " and the newline:
    // "line 3 of the input is longer than 1023 bytes; the run stopped
    // before it". Empty while problem() is none.
    std::string refusal() const;

    // How many bytes of the input have been looked at so far.
    std::uint64_t taken() const { return taken_; }

    // Whether all is through: every byte that goes went into the pipe, and
    // the pipe is closed.
    bool done() const { return to_ < 0; }

    // Once the run is over: moves the offset of a regular file's descriptor
    // 0 to the end of what went through, as reads of it would have.
    void leave_offset() const;

private:
    enum class way { mapped, teed, copied };

    // Bytes on their way into the pipe, in order: held by pipeline-host, or
    // still in the input, to be moved there without a copy.
    struct piece {
        std::string bytes;
        std::uint64_t moved = 0;    // of the input, where `bytes` is empty
        std::size_t to_line = 0;    // teed: read out of the input into line_, after the pieces before
    };

    void look_mapped();
    void look_teed(bool hung_up);
    void look_copied();
    void take(std::string_view stretch, bool in_input);
    void hold_open_line(std::string_view open, bool in_input);
    void pass_on();
    bool pass_piece(piece& p);
    void queue_bytes(std::string bytes);
    void queue_moved(std::uint64_t count);
    void stop(input_problem p, std::uint64_t at, int error = 0);
    void end_of_input();
    void stage_gone();
    void fall_back_to_copies();
    std::uint64_t queued_moved() const;

    int from_;
    int to_;
    way way_;
    line_check check_;
    std::deque<piece> queue_;
    std::string line_;               // teed or copied: the looked-at start of the line not yet ended
    std::uint64_t taken_ = 0;
    bool input_done_ = false;        // nothing more is looked at
    input_problem problem_ = input_problem::none;
    std::uint64_t problem_at_ = 0;   // mapped: the file's offset of the line; else its number
    int problem_error_ = 0;

    // mapped: the stretch, how far it has been looked at, and where the
    // next move from it begins.
    file_stretch stretch_;
    std::uint64_t looked_ = 0;
    std::uint64_t move_at_ = 0;
    std::uint64_t lines_before_ = 0; // in stretches looked at before this one
    bool whole_input_ = false;       // the whole of descriptor 0 from its offset, whose offset is the feed's
    bool may_grow_ = false;          // and read on while it grows
    bool copies_only_ = false;       // the kernel moves nothing from it without a copy

    // teed: pipeline-host's own pipe that tee fills, to look at.
    int look_read_ = -1;
    int look_write_ = -1;
};

}  // namespace launcher
