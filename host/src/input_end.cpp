// What the reads of descriptor 0 find, told to the launcher.
//
// In a typed run the manager and then the first stage read descriptor 0,
// where the user types. When one of them cannot read a whole line there, the
// launcher must say why: the input ended, or the line was too long. What is
// left on the terminal at the end cannot tell: a user who presses Ctrl-D and
// types on leaves bytes there too. Only the reader sees the end, as a read
// that gives nothing. Where the launcher names, in its settings record
// (input_end), the writing end of a pipe of its own, the host puts a byte
// there for the first read of descriptor 0 and for every read after it that
// finds otherwise than the one before: bytes after the end, or the end after
// bytes. The readers
// take their turns on descriptor 0, so the pipe's last byte tells what the
// last read of all found, whichever program made it: the manager's dialogue
// reads on after a Ctrl-D that ended the choice of functions.
//
// The program sees nothing of it: its calls give what they gave, and a
// write that fails is not its concern. Nor may the mark hold it up: the
// pipe takes a few bytes per program (a program reads descriptor 0 a line
// at a time, and a stage ends at the first end it finds), but the launcher
// empties it only once the run is over, so a full pipe counts as a failed
// write. The host may not make the descriptor non-blocking, since every
// program of the run shares it; the launcher's writing end is, and the mark
// waits for no room. Only a descriptor above the arrangement 0 to 12 is
// taken, so the byte never lands on a descriptor that the program reads or
// writes.
#include "input_end.h"

#include "platform.h"
#include "settings.h"

#include <tul/wire.h>

namespace tul::input_end {
namespace {

// The mark told last (0: none yet).
char told = 0;

}  // namespace

void after_read(int fd, size_t asked, size_t got) {
    const int to = settings::given().input_end;
    if (fd != tul::wire::STANDARD_INPUT || to == wire::NO_FD || asked == 0) return;
    const char mark = got == 0 ? tul::wire::INPUT_ENDED_MARK : tul::wire::INPUT_READ_MARK;
    if (mark == told) return;
    size_t sent = 0;
    platform::write_if_room(to, &mark, 1, sent);
    told = mark;
}

}  // namespace tul::input_end
