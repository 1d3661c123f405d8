// What the processor offers beyond the programs' baseline. The programs are
// built for the i686 (older processors stop them at start-up), so the loops
// that gain from wider instructions ask here, and keep a plain form for the
// others (and for the emulators and checkers whose processors report fewer
// features; byte_loops::vectors_pay tells whether wider forms also run
// faster).
//
// The answers are the compiler's run-time support's, read from the processor
// before main; asking costs a load and a test. (They are functions, not
// values made at start, since such a value would need its own constructor,
// ordered after that support's.)
#pragma once

namespace compressed_stream::cpu {

// Sixteen-byte compares and masks.
inline bool has_sse2() { return __builtin_cpu_supports("sse2") != 0; }

// Carry-less multiplication, on sixteen-byte registers.
inline bool has_pclmul() { return has_sse2() && __builtin_cpu_supports("pclmul") != 0; }

}  // namespace compressed_stream::cpu
