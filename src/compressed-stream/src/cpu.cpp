#include "cpu.h"

namespace compressed_stream::cpu {

// The processor's features are read by the compiler's run-time support,
// which must be started first when asked from a constructor.
const bool HAS_SSE2 = []() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
}();

}  // namespace compressed_stream::cpu
