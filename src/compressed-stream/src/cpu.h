// What the processor offers beyond the programs' baseline. The programs are
// built for every 32-bit x86 processor, so the loops that gain from wider
// instructions ask here, and keep a plain form for the others (and for the
// emulators and checkers whose processors report fewer features).
#pragma once

namespace compressed_stream::cpu {

// Read once, before main.
extern const bool HAS_SSE2;    // sixteen-byte compares and masks
extern const bool HAS_PCLMUL;  // carry-less multiplication (with SSE2)

}  // namespace compressed_stream::cpu
