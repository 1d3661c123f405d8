// A run with stages on the command line over a large file, split into parts
// that run side by side.
//
// Where descriptor 0 is a regular file of at least split_from() bytes and the
// pipeline gives the same result over parts (split_shape_of), the file is cut
// into parts at line boundaries, each about part_size() bytes: by size, never
// by the number of processors, so that the bytes that come out never depend
// on the machine. Each part is a whole run of the system, its own manager
// and stages wired and answered as in one run (filter_programs.h), over its
// stretch of the file, mapped once for all (input_feed.h); at most `jobs`
// parts run at a time, started in the file's order, the next as soon as one
// has ended. The output is written in the file's order: the part whose turn
// it is writes as its output comes, and each part after it holds its own
// (output_copy.h) until its turn, all of them together at most HELD_LIMIT
// bytes; beyond that a part's output waits in its pipe, and the part with
// it. Where the output is word-count's, the parts' counts are summed.
//
// What one run would do, a split run does: a line the pipeline cannot carry
// stops the part it is in before it, and every part after it is ended and
// counts for nothing; so is every part after one whose program failed. The
// verdict is that of the first part, in the file's order, that did not go
// well, with the line named by its number in the whole file, or of the
// first part where all went well. Signals, and a reader of descriptor 1 that
// goes away, reach every part at once (watch.h).
#pragma once

#include "platform/mapping.h"
#include "run/feeder.h"
#include "run/filter_programs.h"
#include "run/output_copy.h"
#include "run/plan.h"
#include "run/progress.h"
#include "run/system_run.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace launcher {

// How a pipeline's result over a file comes from its results over parts,
// where it does (`splits`): the parts' outputs one after another, or, with
// word-count last, their counts summed.
struct split_shape {
    bool splits = false;
    bool at_streams = false;  // decompress first: the file is cut only where a compressed stream begins
    bool summed = false;      // word-count last
    bool compressed = false;  // compress last: each part's output is a stream of its own
};

split_shape split_shape_of(const stage_list& stages);

// Bytes of a part, chosen by measurement on the machine's C headers: from
// 8 MiB on, a part costs little more to start than it saves; compress's
// output, whose streams lose their references back across every cut, stays
// within 1.02 of what the file compressed whole comes to from 24 MiB on; a
// file of compressed streams holds about ten times its size in text, so
// decompress first gains from parts of 2 MiB on.
constexpr std::uint64_t PART_SIZE = std::uint64_t{8} << 20;
constexpr std::uint64_t COMPRESSED_PART_SIZE = std::uint64_t{24} << 20;
constexpr std::uint64_t STREAMS_PART_SIZE = std::uint64_t{2} << 20;

// For testing: PART_SIZE_SETTING=N in pipeline-host's environment cuts parts
// of N bytes (a decimal number from 1 on) for every pipeline, and any file
// larger than one part splits, so that small files run as many parts and a
// test can put a cut where it wants one.
constexpr const char* PART_SIZE_SETTING = "PIPELINE_HOST_PART_SIZE";

// A file smaller than this, for parts of `part_size`, runs as one run: a
// second part of less than half a part costs more to start than it saves.
constexpr std::uint64_t split_from(std::uint64_t part_size) { return part_size + part_size / 2; }

// What all the parts that wait for their turn may hold of their output.
constexpr std::size_t HELD_LIMIT = std::size_t{64} << 20;

// How a split run cuts its input and runs its parts.
struct split_layout {
    std::shared_ptr<const mapping> pages;  // the whole input, from descriptor 0's offset to its end
    split_shape shape;
    std::uint64_t part_size = PART_SIZE;
    int jobs = 1;  // parts at a time: --jobs, or the processors pipeline-host may use
};

// The layout of a split run of `stages` over descriptor 0 as `o` asks, or
// none where it runs as one run: not a regular file of split_from() bytes
// or more, a pipeline that does not split, --trace, --dialogue or --jobs 1,
// or one processor to run on where the cuts do not show in the output.
std::optional<split_layout> split_layout_for(const options& o, const stage_list& stages);

class split_run : public run_plan, public poll_part {
public:
    split_run(const stage_list& stages, const options& o, const timespec& start, split_layout layout);
    ~split_run() override;

    void start(const std::string& dir, runner& how, event_loop& loop, watch& w) override;
    // The facts of the part that counts, with the ends of every part that
    // ran; the rest of the output written, or the counts summed.
    run_result finish(watch& w) override;

    // Serves the channels, the input and the output of every part that is
    // not over.
    int slots() const override;
    void fill(pollfd* fds) override;
    void serve(const pollfd* fds) override;
    void after_wait() override;
    int take_ending() override;

private:
    struct part {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        // Its run and its data path, from its start until it is over: its
        // programs have ended and its input and output are through.
        std::unique_ptr<system_run> run;
        std::unique_ptr<filter_programs> programs;
        std::unique_ptr<feeder> input;
        std::unique_ptr<output_copy> output;
        int running = 0;      // its programs not yet ended
        int watched = -1;     // its run's number in the watch, once started
        // Of its input and output, once over: what the verdict reads besides
        // the watch's facts of its run.
        input_problem problem = input_problem::none;
        std::string refusal;
        bool reader_gone = false;
        std::string count;    // summed: its output, once over
    };

    std::uint64_t cut_after(std::uint64_t from) const;
    void start_more();
    void start_part(std::size_t k);
    void program_ended(std::size_t k, int index, const ending& e);
    void stop_after(std::size_t k);
    void take_turns();
    void retire();
    bool live(const part& p) const { return p.run != nullptr; }
    void keep_facts(part& p) const;
    run_result result_of(const part& p, watch& w) const;
    void write_sum();
    std::uint64_t taken() const;

    stage_list stages_;
    split_layout layout_;
    timespec start_;
    std::string dir_;
    runner* how_ = nullptr;
    watch* watch_ = nullptr;
    chunk_pool held_{HELD_LIMIT};    // before the parts, which give their chunks back to it
    std::vector<part> parts_;        // those cut so far, in the file's order
    std::uint64_t cut_to_;           // where the next part begins
    std::size_t running_parts_ = 0;  // parts whose programs have not all ended
    std::size_t turn_ = 0;           // the part whose output is written as it comes
    std::size_t last_ = SIZE_MAX;    // no part after it counts
    std::uint64_t taken_by_retired_ = 0;
    std::unique_ptr<progress_meter> progress_;  // with --progress
};

}  // namespace launcher
