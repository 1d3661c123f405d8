/*
 * Settles which plan a command line gets; a single filter run is the fallback whenever no split
 * layout comes back.
 */
#include "run/plan.h"

#include "run/filter_run.h"
#include "run/split_run.h"
#include "run/typed_run.h"

namespace launcher {

std::unique_ptr<run_plan> plan_for(const options& o, const stage_list& stages, const timespec& start) {
    if (stages.empty()) return std::make_unique<typed_run>(o.trace, start);
    // Runs before the split is considered, so a refusal covers both kinds of run.
    const input_start start_of_input = refuse_foreign_input(stages);
    if (std::optional<split_layout> layout = split_layout_for(o, stages))
        return std::make_unique<split_run>(stages, o, start, std::move(*layout));
    return std::make_unique<filter_run>(stages, o, start, start_of_input);
}

}  // namespace launcher
