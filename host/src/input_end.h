// Inside the host layer: what the reads of descriptor 0 find, told to the
// launcher (input_end.cpp).
#pragma once

#include <tul/host.h>

namespace tul::input_end {

// Called after each read that the host made of `fd` for a caller, asking
// `asked` bytes and getting `got`: on descriptor 0, where the launcher named
// a descriptor to tell, a change between bytes and the end is told there.
void after_read(int fd, size_t asked, size_t got);

}  // namespace tul::input_end
