// Descriptor I/O on arbitrary streams: read_until, receive_all, transmit_all,
// transmit_str and printf, each against a plain model of what it must do.
//
// Input: one byte for how the input stream ends (end of input or an error
// number), one for the most bytes a write may take, two for how many bytes
// the output takes before it fails, a run of bytes for the input stream, then
// operations until the input is used up. A program ends when a fixed-count
// routine fails; so does the run.
#include "fuzz.h"

#include <tul/libc.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int IN_FD = 6;
constexpr int OUT_FD = 5;

// The input stream as the model sees it.
struct stream {
    std::string bytes;
    std::size_t pos = 0;
    int error_at_end = 0;

    bool at_end() const { return pos == bytes.size(); }
};

// Ends the run when the output has taken every byte it can.
struct output_model {
    std::string written;
    std::size_t capacity;

    // Writes `s` as transmit_all does; false when it fails part-way.
    bool take(const std::string& s) {
        const std::size_t room = capacity - std::min(capacity, written.size());
        written += s.substr(0, room);
        return s.size() <= room;
    }
};

void check_input_left(const stream& in) {
    fuzz::expect(tul::fuzz_seam::input_left(IN_FD) == in.bytes.size() - in.pos,
                 "a read took a byte past the one that ended it, or too few");
}

// ---- read_until -----------------------------------------------------------------

void read_until_step(fuzz::input& in, stream& s) {
    const unsigned int size = in.byte() % 2 == 0 ? in.byte() % 16 : in.number(1100);
    const char endchar = static_cast<char>(in.byte() % 4 == 0 ? in.byte() : '\n');
    constexpr char UNTOUCHED = '\x5A';

    // The model: bytes stored and the result.
    std::string stored;
    int expected = -1;
    while (!s.at_end()) {
        const char ch = s.bytes[s.pos++];
        if (ch == endchar) {
            expected = static_cast<int>(stored.size());
            break;
        }
        if (stored.size() >= size) break;
        stored += ch;
    }

    // Exactly `size` bytes on the heap, so that a store past them is reported.
    auto buf = std::make_unique<char[]>(size);
    std::fill_n(buf.get(), size, UNTOUCHED);
    const int got = tul::read_until(IN_FD, buf.get(), size, endchar);
    fuzz::expect(got == expected, "read_until gave the wrong result");
    fuzz::expect(std::string_view(buf.get(), stored.size()) == stored, "read_until stored the wrong bytes");
    for (std::size_t i = stored.size(); i < size; ++i)
        fuzz::expect(buf[i] == UNTOUCHED, "read_until wrote past the bytes it stored");
    check_input_left(s);
}

// ---- receive_all ------------------------------------------------------------------

// False when the process ended, as it must when the stream runs dry.
bool receive_all_step(fuzz::input& in, stream& s) {
    const std::size_t size = in.byte() % 2 == 0 ? in.byte() % 12 : in.number(600);
    const std::size_t available = s.bytes.size() - s.pos;
    const std::string expected = s.bytes.substr(s.pos, size);

    auto buf = std::make_unique<char[]>(size);
    std::size_t got = 0;
    const fuzz::ending end = fuzz::run([&] { got = tul::receive_all(IN_FD, buf.get(), size); });
    fuzz::expect(std::string_view(buf.get(), expected.size()) == expected,
                 "receive_all stored the wrong bytes");
    if (size <= available) {
        fuzz::expect(!end.terminated && got == size, "receive_all did not return its count");
        s.pos += size;
        check_input_left(s);
        return true;
    }
    fuzz::expect(end.terminated, "receive_all returned short");
    fuzz::expect(end.status == (s.error_at_end != 0 ? 4u : 5u), "receive_all ended with the wrong status");
    fuzz::expect(tul::fuzz_seam::output(2) == fuzz::receive_failure(IN_FD, s.error_at_end),
                 "receive_all reported its failure wrongly");
    s.pos = s.bytes.size();
    check_input_left(s);
    return false;
}

// ---- writes -------------------------------------------------------------------------

bool check_write(const fuzz::ending& end, bool fits, const output_model& out, const char* routine) {
    fuzz::expect(tul::fuzz_seam::output(OUT_FD) == out.written, routine);
    if (fits) {
        fuzz::expect(!end.terminated, "a write that fits ended the process");
        return true;
    }
    fuzz::expect(end.terminated && end.status == 3, "a failed write did not end with status 3");
    fuzz::expect(tul::fuzz_seam::output(2) == fuzz::transmit_failure(OUT_FD), "a failed write was reported wrongly");
    return false;
}

bool transmit_all_step(fuzz::input& in, output_model& out) {
    const std::string text = in.run(in.byte() % 8 == 0);
    const bool fits = out.take(text);
    int result = 0;
    const fuzz::ending end = fuzz::run([&] { result = tul::transmit_all(OUT_FD, text.data(), text.size()); });
    if (!end.terminated) fuzz::expect(result == 1, "transmit_all did not give 1");
    return check_write(end, fits, out, "transmit_all wrote the wrong bytes");
}

bool transmit_str_step(fuzz::input& in, output_model& out) {
    // The string ends at its first zero byte; null writes nothing.
    const bool null = in.byte() % 16 == 0;
    const std::string text = in.run();
    const std::string expected = null ? std::string() : std::string(text.c_str());
    const bool fits = out.take(expected);
    int result = 0;
    const fuzz::ending end = fuzz::run([&] { result = tul::transmit_str(OUT_FD, null ? nullptr : text.c_str()); });
    if (!end.terminated) fuzz::expect(result == 1, "transmit_str did not give 1");
    return check_write(end, fits, out, "transmit_str wrote the wrong bytes");
}

// A literal part of a format: no zero byte, and a percent sign only as "%%"
// (written as one) or before a byte that is no conversion (written as it
// stands), so that the format takes exactly the values passed. Returns the
// format text and adds what printf must write for it to `shown`.
std::string literal(const std::string& raw, std::string& shown) {
    std::string format;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\0') continue;
        if (c != '%') {
            format += c;
            shown += c;
            continue;
        }
        const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
        if (next == '%') {
            format += "%%";
            shown += '%';
            ++i;
        } else if (next != '\0' && next != 's' && next != 'u' && next != 'd') {
            format += c;
            shown += c;
        }
    }
    return format;
}

// printf never ends the process: a failed write only drops the rest.
void printf_step(fuzz::input& in, output_model& out) {
    std::string shown;
    std::string format = literal(in.run(), shown);
    std::string text = in.run(in.byte() % 4 == 0);
    text = std::string(text.c_str());
    format += "%s";
    shown += text;
    format += literal(in.run(), shown);
    const auto u = static_cast<std::uint32_t>(in.number(UINT32_MAX));
    format += "%u";
    shown += std::to_string(u);
    format += literal(in.run(), shown);
    const auto d = static_cast<std::int32_t>(in.number(UINT32_MAX));
    format += "%d";
    shown += std::to_string(d);
    format += literal(in.run(), shown);

    const bool fits = out.take(shown);
    int result = 0;
    const fuzz::ending end = fuzz::run([&] { result = tul::printf(OUT_FD, format.c_str(), text.c_str(), u, d); });
    fuzz::expect(!end.terminated, "printf ended the process");
    fuzz::expect(tul::fuzz_seam::output(OUT_FD) == out.written, "printf wrote the wrong bytes");
    fuzz::expect(result == (fits ? static_cast<int>(shown.size()) : -1), "printf gave the wrong result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    tul::fuzz_seam::reset();

    stream s;
    s.error_at_end = in.byte() % 4 == 0 ? 0 : in.byte() % 40 + 1;
    tul::fuzz_seam::set_write_chunk(in.byte() % 8 == 0 ? 1 + in.byte() % 7 : SIZE_MAX);
    output_model out{{}, in.byte() % 2 == 0 ? SIZE_MAX : in.number(0xFFFF)};
    tul::fuzz_seam::open_output(OUT_FD, out.capacity, in.byte() % 2 == 0 ? 32 : 5);
    s.bytes = in.run(true);
    tul::fuzz_seam::set_input(IN_FD, s.bytes, s.error_at_end);

    bool alive = true;
    while (alive && !in.empty()) {
        switch (in.byte() % 5) {
        case 0: read_until_step(in, s); break;
        case 1: alive = receive_all_step(in, s); break;
        case 2: alive = transmit_all_step(in, out); break;
        case 3: alive = transmit_str_step(in, out); break;
        default: printf_step(in, out); break;
        }
    }
    return 0;
}
