#include "cpu.h"

namespace compressed_stream::cpu {

// The processor's features are read by the compiler's run-time support,
// which must be started first when asked from a constructor.
namespace {

bool supports_sse2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
}

bool supports_pclmul() noexcept {
    __builtin_cpu_init();
    return supports_sse2() && __builtin_cpu_supports("pclmul") != 0;
}

}  // namespace

const bool HAS_SSE2 = supports_sse2();
const bool HAS_PCLMUL = supports_pclmul();

}  // namespace compressed_stream::cpu
