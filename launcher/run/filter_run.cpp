/*
 * Joins the stages' run to the two ends of the pipeline and lets one event loop drive them. The
 * first bytes looked at for a foreign format must reach the constructor, since those read from a
 * pipe are gone from descriptor 0. After start, the loop serves the parts until finish drains them
 * and gathers the result.
 */
#include "run/filter_run.h"

#include "platform/system.h"
#include "tell/message.h"

namespace launcher {

input_start refuse_foreign_input(const stage_list& stages) {
    // The empty start has `taken` false, so the feed begins with bytes still in the input.
    if (PROGRAMS[stages.front().program].service != tul::wire::DECOMPRESS) return {};
    input_start start = read_input_start(tul::wire::STANDARD_INPUT);
    if (const char* words = tul::wire::foreign_format_of(start.bytes)) {
        say(std::string("pipeline-host: the input looks like ") + words + ", not a stream that compress wrote\n");
        sys::quit(static_cast<int>(host_status::input_refused));
    }
    return start;
}

filter_run::filter_run(const stage_list& stages, const options& o, const timespec& start,
                       const input_start& start_of_input)
    : run_(programs_to_start(stages), o.trace, start),
      programs_(stages, o.dialogue),
      input_(tul::wire::STANDARD_INPUT, programs_.input(), start_of_input),
      output_(programs_.output(), tul::wire::STANDARD_OUTPUT) {
    // The meter's callback holds `this`, so the object must not move.
    if (o.progress) progress_ = std::make_unique<progress_meter>([this] { return input_.taken(); }, start);
}

void filter_run::start(const std::string& dir, runner& how, event_loop& loop, watch& w) {
    run_.start(dir, how, programs_.ends(), w, [this](int index, const ending& e) { programs_.program_ended(index, e); });
    programs_.started();
    loop.add(run_.channels());
    loop.add(input_);
    loop.add(output_);
    if (progress_) loop.add(*progress_);
}

run_result filter_run::finish(watch& w) {
    input_.leave_offset();
    // Writes out what the last stage still has queued, less the end-of-stream marker; this can
    // also be what first finds the reader gone, so reader_gone() is asked afterwards.
    output_.finish();
    programs_.finish();
    if (progress_) progress_->finish();
    run_result r = run_.finish(w);
    if (output_.reader_gone()) output_reader_gone(r);
    r.input_refused = input_.problem() != input_problem::none;
    r.input_refusal = input_.refusal();
    return r;
}

}  // namespace launcher
