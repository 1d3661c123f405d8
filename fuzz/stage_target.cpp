// The stage programs lacks, contains and word-count, each run whole from its
// main on an arbitrary control channel, against a reference filter written
// here from the line stream's rules. Checked for every input: the bytes on
// the output, the report on descriptor 2, the exit status, the wait after the
// pair, and that nothing past the line that ended the run was read.
//
// Input: a byte choosing the program, one of flags, one choosing the write
// descriptor, one the output's room, one the size of writes; when the flags
// ask for the input in bulk (lent by the host, as in a filter run), a byte
// counting the places where the channel is cut into reads and two bytes for
// each; then either the raw channel or a configuration line (the program's
// pair is added after it) and the lines that follow on the channel. Lent or
// not, the program must write, report and take exactly the same.
#include "fuzz.h"

#include <optional>
#include <vector>
#include <tul/wire.h>

// The programs' own mains, renamed in the fuzz build, and the state that a
// fresh process would start with.
int lacks_program();
int contains_program();
int word_count_program();

namespace lacks {
extern int read_fd;
extern int write_fd;
}  // namespace lacks
namespace word_count {
extern std::uint32_t words;
}  // namespace word_count

namespace {

using tul::wire::LINE_LIMIT;
using tul::wire::STOP_FD;
namespace runtime_status = tul::wire::runtime_status;
namespace stage_status = tul::wire::stage_status;
constexpr long WIRING_WAIT_SECONDS = 2;
const std::string MARKER(tul::wire::END_OF_STREAM.data(), tul::wire::END_OF_STREAM.size());

enum class program { lacks, contains, word_count };

struct program_info {
    int channel;  // the descriptor it reads its control channel on
    bool takes_config;
};

program_info info(program p) {
    int id = tul::wire::WORD_COUNT;
    switch (p) {
    case program::lacks: id = tul::wire::LACKS; break;
    case program::contains: id = tul::wire::CONTAINS; break;
    case program::word_count: break;
    }
    return {tul::wire::channel_read_fd(id), tul::wire::takes_config(id)};
}

// A fresh process of `p`: its descriptors as at start, then its main.
fuzz::ending run_program(program p) {
    switch (p) {
    case program::lacks:
        lacks::read_fd = lacks::write_fd = info(p).channel;
        return fuzz::run([] { lacks_program(); });
    case program::contains: return fuzz::run([] { contains_program(); });
    case program::word_count: break;
    }
    word_count::words = 0;
    return fuzz::run([] { word_count_program(); });
}

// ---- The reference ----------------------------------------------------------------------

// The channel as the reference reads it.
struct channel {
    std::string bytes;
    std::size_t pos = 0;
    int error_at_end = 0;

    // A line as read_until gives it: none for -1.
    std::optional<std::string> read_line(std::string& stored) {
        stored.clear();
        while (pos < bytes.size()) {
            const char ch = bytes[pos++];
            if (ch == '\n') return stored;
            if (stored.size() >= LINE_LIMIT) return std::nullopt;
            stored += ch;
        }
        return std::nullopt;
    }
};

struct expected_run {
    std::string out;  // on the write descriptor, before any limit
    std::string err;
    unsigned int status = 0;
    std::optional<std::int32_t> write_fd;  // none: nothing written at all
    long slept = 0;
    std::size_t consumed = 0;
};

std::string c_string(const std::string& bytes) { return std::string(bytes.c_str()); }

bool keeps(program p, const std::string& pattern, const std::string& line) {
    const bool found = line.find(pattern) != std::string::npos;
    return p == program::lacks ? !found : found;
}

std::uint32_t words_in(const std::string& line) {
    std::uint32_t n = 0;
    bool in_word = false;
    for (const char c : line) {
        const bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
        if (!separator && !in_word) ++n;
        in_word = !separator;
    }
    return n;
}

std::int32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return static_cast<std::int32_t>(v);
}

expected_run reference(program p, channel ch) {
    expected_run r;
    std::string stored;
    std::string pattern;
    if (info(p).takes_config) {
        ch.read_line(stored);
        pattern = c_string(stored);
    }
    if (ch.bytes.size() - ch.pos < 8) {
        r.consumed = ch.bytes.size();
        r.status = ch.error_at_end != 0 ? runtime_status::RECEIVE_FAILED : runtime_status::RECEIVE_ENDED;
        r.err = fuzz::receive_failure(info(p).channel, ch.error_at_end);
        return r;
    }
    const std::int32_t write_fd = le32(ch.bytes, ch.pos);
    const std::int32_t read_fd = le32(ch.bytes, ch.pos + 4);
    ch.pos += 8;
    if (write_fd == STOP_FD) {
        r.consumed = ch.pos;
        return r;
    }
    r.write_fd = write_fd;
    r.slept = WIRING_WAIT_SECONDS;
    // Only the channel has bytes; any other descriptor fails its first read.
    const bool readable = read_fd == info(p).channel;

    std::uint32_t words = 0;
    r.status = stage_status::READ_FAILED;
    for (;;) {
        if (!readable || !ch.read_line(stored)) break;
        if (stored.empty()) continue;
        if (stored[0] == '\0') {
            r.status = stage_status::ENDED;
            break;
        }
        const std::string line = c_string(stored);
        if (p == program::word_count) words += words_in(line);
        else if (keeps(p, pattern, line)) r.out += line + '\n';
    }
    if (p == program::word_count) r.out += std::to_string(words) + '\n';
    r.out += MARKER;
    r.consumed = ch.pos;
    return r;
}

// ---- Arrangement ------------------------------------------------------------------------

// Output descriptors besides 1 and 2 that the seam lets the program write.
constexpr int OTHER_OUTPUT = 10;

std::string le32_bytes(std::int32_t value) {
    std::string s(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    return s;
}

std::int32_t write_fd_choice(fuzz::input& in) {
    switch (in.byte() % 8) {
    case 0: return STOP_FD;
    case 1: return OTHER_OUTPUT;
    case 2: return 3;  // a descriptor the program cannot write
    case 3: return static_cast<std::int32_t>(in.number(UINT32_MAX));
    default: return 1;
    }
}

// What the program must have written given the room its output had.
void check(const expected_run& want, const fuzz::ending& end) {
    namespace seam = tul::fuzz_seam;
    fuzz::expect(end.terminated, "a stage returned from main");
    std::string out = want.out;
    std::string err = want.err;
    unsigned int status = want.status;
    if (want.write_fd == 2) {
        err += out;
        out.clear();
    } else if (want.write_fd) {
        const int fd = *want.write_fd;
        const bool writable = fd == 1 || fd == OTHER_OUTPUT;
        const std::string& written = seam::output(fd);
        fuzz::expect(written.size() <= out.size() && out.compare(0, written.size(), written) == 0,
                     "a stage wrote something other than the reference's output");
        if (!writable || written.size() < out.size()) {
            fuzz::expect(written.size() == (writable ? written.size() : 0), "a stage wrote on a closed descriptor");
            err += fuzz::transmit_failure(fd);
            status = runtime_status::TRANSMIT_FAILED;
        }
    }
    for (const int fd : {1, OTHER_OUTPUT})
        if (want.write_fd != fd) fuzz::expect(seam::output(fd).empty(), "a stage wrote where it was not wired to");
    fuzz::expect(seam::output(2) == err, "a stage's descriptor 2 is not the reference's");
    fuzz::expect(end.status == status, "a stage ended with a status other than the reference's");
    fuzz::expect(seam::slept_seconds() == want.slept, "a stage did not wait exactly after its pair");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace seam = tul::fuzz_seam;
    fuzz::input in(data, size);
    seam::reset();

    const auto p = static_cast<program>(in.byte() % 3);
    const std::uint8_t flags = in.byte();
    const bool raw = (flags & 1) != 0;
    const bool long_config = (flags & 2) != 0;
    const int error_at_end = (flags & 4) != 0 ? 5 : 0;
    const std::int32_t write_fd = write_fd_choice(in);
    const std::uint8_t room = in.byte();
    const std::size_t capacity = room % 2 == 0 ? SIZE_MAX : room * std::size_t{17};
    seam::open_output(1, capacity);
    seam::open_output(OTHER_OUTPUT, capacity);
    seam::set_write_chunk(in.byte() % 4 == 0 ? 1 + in.byte() % 5 : SIZE_MAX);
    const bool lent = (flags & 8) != 0;
    std::vector<std::size_t> cuts;
    if (lent)
        for (int n = in.byte() % 8; n > 0; --n) cuts.push_back(in.number(0xFFFF));

    channel ch;
    ch.error_at_end = error_at_end;
    if (raw) {
        ch.bytes = in.rest();
    } else {
        if (info(p).takes_config) ch.bytes = in.run(long_config) + '\n';
        ch.bytes += le32_bytes(write_fd) + le32_bytes(info(p).channel) + in.rest();
    }
    seam::set_input(info(p).channel, ch.bytes, error_at_end);
    if (lent) {
        seam::lend(info(p).channel);
        for (const std::size_t cut : cuts) seam::pause_at(info(p).channel, cut % (ch.bytes.size() + 1));
    }

    const expected_run want = reference(p, ch);
    const fuzz::ending end = run_program(p);
    check(want, end);
    fuzz::expect(seam::input_left(info(p).channel) == ch.bytes.size() - want.consumed,
                 "a stage read past the line that ended it, or stopped short");
    return 0;
}
