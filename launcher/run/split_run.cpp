#include "run/split_run.h"

#include "platform/files.h"
#include "platform/system.h"
#include "tell/message.h"

#include <tul/lines.h>
#include <tul/wire.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string_view>

namespace launcher {
namespace {

using tul::wire::STANDARD_INPUT;
using tul::wire::STANDARD_OUTPUT;

namespace lines = tul::lines;

int service_at(const stage_list& stages, std::size_t i) { return PROGRAMS[stages[i].program].service; }

// How many of the programs a run of `stages` starts.
int program_count(const stage_list& stages) {
    const program_set started = programs_to_start(stages);
    return static_cast<int>(std::count(started.begin(), started.end(), true));
}

// The count in word-count's output, "digits\n"; 0 for anything else.
std::uint64_t count_in(std::string_view output) {
    if (output.empty() || output.back() != '\n') return 0;
    std::uint64_t n = 0;
    for (const char c : output.substr(0, output.size() - 1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

split_shape split_shape_of(const stage_list& stages) {
    namespace wire = tul::wire;
    split_shape shape;
    const std::size_t n = stages.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        switch (service_at(stages, i)) {
        case wire::CONTAINS:
        case wire::LACKS: break;
        // Its count is summed, so nothing may come after it.
        case wire::WORD_COUNT:
            if (!last) return {};
            shape.summed = true;
            break;
        // Its stream is read back inside the part, or is the part's own.
        case wire::COMPRESS:
            if (!last && service_at(stages, i + 1) != wire::DECOMPRESS) return {};
            shape.compressed = last;
            break;
        // It reads back the part's own stream, or the streams of the file.
        case wire::DECOMPRESS:
            if (i > 0 && service_at(stages, i - 1) == wire::COMPRESS) break;
            if (i != 0) return {};
            shape.at_streams = true;
            break;
        default: return {};
        }
    }
    shape.splits = true;
    return shape;
}

namespace {

// The part size that PART_SIZE_SETTING asks for, a decimal number of bytes
// from 1 on; 0 where it is not set or says nothing else.
std::uint64_t part_size_asked() {
    const char* value = sys::environment_value(PART_SIZE_SETTING);
    if (value == nullptr || *value == '\0') return 0;
    std::uint64_t n = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || n > (std::uint64_t{1} << 40)) return 0;
        n = n * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return n;
}

// The bytes of a part of a file of compressed streams, for decompress
// first, or of text.
std::uint64_t part_size_for(const split_shape& shape) {
    if (shape.at_streams) return STREAMS_PART_SIZE;
    return shape.compressed ? COMPRESSED_PART_SIZE : PART_SIZE;
}

}  // namespace

std::optional<split_layout> split_layout_for(const options& o, const stage_list& stages) {
    if (!o.trace.empty() || o.dialogue) return std::nullopt;
    const split_shape shape = split_shape_of(stages);
    if (!shape.splits) return std::nullopt;
    bool regular = false;
    std::uint64_t left = 0;
    std::uint64_t at = 0;
    // Parts asked for by size split any file of more than one.
    const std::uint64_t asked = part_size_asked();
    const std::uint64_t part_size = asked != 0 ? asked : part_size_for(shape);
    if (bytes_left_in_file(STANDARD_INPUT, regular, left) != 0 || !regular) return std::nullopt;
    if (asked != 0 ? left <= part_size : left < split_from(part_size)) return std::nullopt;
    if (sys::offset(STANDARD_INPUT, at) != 0) return std::nullopt;
    // --jobs 1 is one run. One processor runs the parts one after another
    // where the cuts show in the output (compress's streams), so that the
    // bytes never depend on the machine; elsewhere it runs one run.
    int jobs = o.jobs;
    if (jobs == 1) return std::nullopt;
    if (jobs == 0 && sys::processors_allowed(jobs) != 0) jobs = 1;
    if (jobs <= 1 && !shape.compressed) return std::nullopt;
    auto pages = std::make_shared<const mapping>(STANDARD_INPUT, at, at + left);
    if (pages->error() != 0) return std::nullopt;
    return split_layout{pages, shape, part_size, jobs};
}

split_run::split_run(const stage_list& stages, const options& o, const timespec& start, split_layout layout)
    : stages_(stages), layout_(std::move(layout)), start_(start), cut_to_(layout_.pages->begin()) {
    if (o.progress) progress_ = std::make_unique<progress_meter>([this] { return taken(); }, start);
}

split_run::~split_run() = default;

// Where the part that may begin no sooner than `from` begins: at the first
// line that begins there or after (where a compressed stream begins, for
// decompress first), or at the end.
std::uint64_t split_run::cut_after(std::uint64_t from) const {
    const mapping& pages = *layout_.pages;
    constexpr std::string_view STREAM_LINE_START{"\n\x0e", 2};
    static_assert(tul::wire::ZSTD_GROUPS_FORMAT_LINE.starts_with(STREAM_LINE_START.substr(1)) &&
                  tul::wire::DEFLATE_GROUPS_FORMAT_LINE.starts_with(STREAM_LINE_START.substr(1)));
    std::uint64_t cut = pages.end();
    if (from >= cut) return cut;
    const auto rest_from = [&pages](std::uint64_t at) {
        return pages.bytes(at, static_cast<std::size_t>(pages.end() - at));
    };
    const bool whole = looked_at([&] {
        std::uint64_t at = from;
        // The first line that begins at `from` or after it.
        if (const std::string_view before = pages.bytes(at - 1, 1); !before.empty() && before[0] != lines::NEWLINE) {
            const std::string_view rest = rest_from(at);
            const char* newline = lines::find_byte(rest.data(), rest.data() + rest.size(), lines::NEWLINE);
            if (newline == nullptr) return;
            at += static_cast<std::uint64_t>(newline - rest.data()) + 1;
        }
        while (at < pages.end()) {
            const std::string_view line = pages.bytes(at, tul::wire::LINE_SIZE);
            if (!layout_.shape.at_streams ||
                tul::wire::begins_compressed_stream(line.substr(0, line.find(lines::NEWLINE)))) {
                cut = at;
                return;
            }
            // The next line that may begin a stream.
            const std::string_view rest = rest_from(at);
            const char* next = lines::find_text(rest.data(), rest.data() + rest.size(), STREAM_LINE_START.data(),
                                                STREAM_LINE_START.size());
            if (next == nullptr) return;
            at += static_cast<std::uint64_t>(next - rest.data()) + 1;
        }
    });
    return whole ? cut : from;
}

void split_run::start(const std::string& dir, runner& how, event_loop& loop, watch& w) {
    dir_ = dir;
    how_ = &how;
    watch_ = &w;
    loop.add(*this);
    if (progress_) loop.add(*progress_);
    start_more();
}

// Starts parts, in the file's order, while fewer than `jobs` run and parts
// that count are left.
void split_run::start_more() {
    while (running_parts_ < static_cast<std::size_t>(layout_.jobs) && cut_to_ < layout_.pages->end() &&
           parts_.size() <= last_) {
        part& p = parts_.emplace_back();
        p.begin = cut_to_;
        p.end = cut_after(std::min(p.begin + layout_.part_size, layout_.pages->end()));
        cut_to_ = p.end;
        start_part(parts_.size() - 1);
    }
}

void split_run::start_part(std::size_t k) {
    part& p = parts_[k];
    p.run = std::make_unique<system_run>(programs_to_start(stages_), "", start_);
    p.programs = std::make_unique<filter_programs>(stages_, false);
    p.input = std::make_unique<feeder>(STANDARD_INPUT, p.programs->input(),
                                       file_stretch{layout_.pages, p.begin, p.end, layout_.pages->begin()});
    const bool writes = k == turn_ && !layout_.shape.summed;
    p.output = std::make_unique<output_copy>(p.programs->output(), STANDARD_OUTPUT, writes ? nullptr : &held_);
    p.running = program_count(stages_);
    ++running_parts_;
    p.run->start(dir_, *how_, p.programs->ends(), *watch_,
                 [this, k](int index, const ending& e) { program_ended(k, index, e); });
    p.programs->started();
    p.watched = p.run->watched();
}

void split_run::program_ended(std::size_t k, int index, const ending& e) {
    part& p = parts_[k];
    p.programs->program_ended(index, e);
    // A program that failed ends the run as in one run: nothing after its
    // part counts.
    if (!e.by_host && !ended_in_order(index, e)) stop_after(k);
    if (--p.running > 0) return;
    // Its channels are drained here; the facts of its run are taken from
    // the watch at the end, when they are all in (an interrupt that came
    // at the very end among them).
    p.programs->finish();
    p.run->finish(*watch_);
    --running_parts_;
    start_more();
}

// No part after part `k` counts: those that run are ended, their output
// dropped, and no more start.
void split_run::stop_after(std::size_t k) {
    if (k >= last_) return;
    last_ = k;
    for (std::size_t j = k + 1; j < parts_.size(); ++j) {
        part& p = parts_[j];
        if (!live(p)) continue;
        watch_->end_run(p.run->watched());
        p.output->drop();
    }
}

int split_run::slots() const {
    int n = 0;
    for (const part& p : parts_)
        if (live(p)) n += p.run->channels().slots() + p.input->slots() + p.output->slots();
    return n;
}

void split_run::fill(pollfd* fds) {
    for (part& p : parts_) {
        if (!live(p)) continue;
        for (poll_part* sub : std::initializer_list<poll_part*>{&p.run->channels(), p.input.get(), p.output.get()}) {
            sub->fill(fds);
            fds += sub->slots();
        }
    }
}

void split_run::serve(const pollfd* fds) {
    for (part& p : parts_) {
        if (!live(p)) continue;
        for (poll_part* sub : std::initializer_list<poll_part*>{&p.run->channels(), p.input.get(), p.output.get()}) {
            sub->serve(fds);
            fds += sub->slots();
        }
    }
}

void split_run::after_wait() {
    for (std::size_t k = 0; k < parts_.size() && k <= last_; ++k)
        if (live(parts_[k]) && parts_[k].input->problem() != input_problem::none) stop_after(k);
    take_turns();
    retire();
}

int split_run::take_ending() {
    for (part& p : parts_)
        if (live(p))
            if (const int ending = p.output->take_ending()) return ending;
    return 0;
}

// Once the part in its turn has written all its output, the next one takes
// its turn, and writes what it holds first.
void split_run::take_turns() {
    if (layout_.shape.summed) return;
    while (turn_ < parts_.size() && turn_ <= last_) {
        const part& p = parts_[turn_];
        if (live(p) && !p.output->done()) return;
        ++turn_;
        if (turn_ < parts_.size() && turn_ <= last_ && live(parts_[turn_])) parts_[turn_].output->take_turn();
    }
}

// A part whose programs have ended and whose output is through gives back
// what it holds; what the verdict needs of it is kept.
void split_run::retire() {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        part& p = parts_[k];
        if (!live(p) || p.running > 0 || !p.output->done() || !p.input->done()) continue;
        if (!layout_.shape.summed && k >= turn_ && k <= last_) continue;
        keep_facts(p);
        taken_by_retired_ += p.input->taken();
        p.output.reset();
        p.input.reset();
        p.programs.reset();
        p.run.reset();
    }
}

// The facts of a part's input and output, kept for its verdict, and its
// count, kept for the sum.
void split_run::keep_facts(part& p) const {
    p.reader_gone = p.output->reader_gone();
    p.problem = p.input->problem();
    p.refusal = p.input->refusal();
    if (layout_.shape.summed) p.count = p.output->held_text();
}

run_result split_run::result_of(const part& p, watch& w) const {
    run_result r = w.result(p.watched);
    if (p.reader_gone) output_reader_gone(r);
    r.input_refused = p.problem != input_problem::none;
    r.input_refusal = p.refusal;
    return r;
}

std::uint64_t split_run::taken() const {
    std::uint64_t n = taken_by_retired_;
    for (const part& p : parts_)
        if (live(p)) n += p.input->taken();
    return n;
}

run_result split_run::finish(watch& w) {
    // Every program has ended: what is left of the output goes out in the
    // file's order.
    for (std::size_t k = turn_; k < parts_.size() && k <= last_; ++k) {
        part& p = parts_[k];
        if (!live(p)) continue;
        if (!layout_.shape.summed) p.output->take_turn();
        p.output->finish();
    }
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        part& p = parts_[k];
        if (!live(p)) continue;
        if (k > last_) p.output->finish();
        p.input->finish();
        keep_facts(p);
    }
    if (layout_.shape.summed) write_sum();
    if (progress_) progress_->finish();
    sys::seek_to(STANDARD_INPUT, last_ < parts_.size() ? parts_[last_].end : layout_.pages->end());

    const std::size_t counted = std::min(parts_.size(), last_ == SIZE_MAX ? parts_.size() : last_ + 1);
    std::vector<run_result> results;
    for (std::size_t k = 0; k < counted; ++k) results.push_back(result_of(parts_[k], w));
    std::size_t chosen = 0;
    while (chosen < counted && exit_status(results[chosen]) == 0) ++chosen;
    run_result r = results[chosen < counted ? chosen : 0];
    for (const run_result& part : results) {
        r.part_endings.push_back(part.endings);
        if (part.interrupted_by == SIGPIPE) output_reader_gone(r);
    }
    return r;
}

// word-count's output over the whole file: the sum of the parts' counts.
void split_run::write_sum() {
    std::uint64_t sum = 0;
    bool any = false;
    for (std::size_t k = 0; k < parts_.size() && k <= last_; ++k) {
        if (parts_[k].count.empty()) continue;
        sum += count_in(parts_[k].count);
        any = true;
    }
    if (!any) return;
    const std::string text = std::to_string(sum) + "\n";
    if (const int e = sys::write_all(STANDARD_OUTPUT, text.data(), text.size()); e != 0 && e != EPIPE)
        fail("cannot write the output", e);
}

}  // namespace launcher
