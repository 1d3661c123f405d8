// The two forms that earlier versions of compress wrote, still read
// (docs/compressed-stream.md, "The older forms"): deflate groups with
// stand-ins, and escaped one-line groups. Both are raw deflate over a 32 KiB
// window, each group ended by a sync flush whose tail compress dropped.
#pragma once

#include "form.h"

namespace compressed_stream::retired {

extern const stream_form DEFLATE_GROUPS;
extern const stream_form ONE_LINE_GROUPS;

}  // namespace compressed_stream::retired
