// The products' answers at the host layer's seam (seam.h): every call goes
// ahead, a wait lasts what it was asked to, and the end adds nothing.
// Optimised across the libraries, these cost nothing in the products.
#include "seam.h"

namespace tul::seam {

int planned_error(host_call) { return 0; }

timeval wait_interval(const timeval& asked) { return asked; }

void at_end() {}

}  // namespace tul::seam
