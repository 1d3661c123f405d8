// The pause after a stage's wiring, cut short where that is known to be safe.
//
// A stage waits after its descriptor pair so that its lines cannot reach the
// next stage's channel before the manager has written that stage's pair
// there. Where the launcher knows when the manager has written them all, it
// names, in the settings record (wiring_done), the reading end of a pipe
// whose writers it closes at that moment: the pause then lasts until that
// end, and never longer than asked. Without the setting the pause is the
// plain wait it always was.
//
// The end is seen as poll sees it, a hang-up with nothing to read; the gate
// reads nothing. Only a descriptor above the arrangement 0 to 12 is taken,
// so the gate never watches a descriptor that the program reads or writes.
#include "wiring_gate.h"

#include "platform.h"
#include "settings.h"

#include <tul/wire.h>

#include <poll.h>

namespace tul::wiring_gate {
namespace {

// The descriptor the launcher named, or NO_FD.
int named_fd() { return settings::given().wiring_done; }

// Once the named descriptor has ended, it stays so.
bool ended = false;

// poll's answer for a pipe whose writers are all gone and that holds no
// byte: a hang-up, and nothing else to report.
bool has_ended(short events) { return events == POLLHUP; }

}  // namespace

bool named() { return named_fd() != wire::NO_FD; }

int wait(const timeval& interval) {
    if (ended) return 0;
    const ::timespec deadline = platform::deadline_after(platform::span_of(interval));
    short events = 0;
    if (const int e = platform::poll_until(named_fd(), deadline, events); e != 0) return e;
    if (events == 0) return 0;
    if (!has_ended(events)) return platform::sleep(platform::left_until(deadline));
    ended = true;
    return 0;
}

}  // namespace tul::wiring_gate
