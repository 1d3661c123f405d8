/*
 * Turns the text of a trace into records, one byte stream per channel and summaries, and notes
 * what breaks the format in problems instead of stopping. read_trace takes the text line by line:
 * summary lines go to read_summary, data records through read_data, which adds to the streams.
 * check_summary has to run after the loop, since it compares the summaries with the finished
 * streams.
 */
#include "trace_reader.h"

#include <algorithm>
#include <sstream>

namespace host_test {
namespace {

// Indexed by channel number, so the order has to match ch0 to ch4.
const char* const SERVICE_NAMES[TRACED_CHANNELS] = {"contains", "word-count", "lacks", "compress", "decompress"};
constexpr std::size_t BYTES_PER_RECORD = 32;

// Accepts exactly ch0 to ch4, so a result of 0 or more can index the per-channel arrays unchecked.
// The upper digit is written out and has to change together with TRACED_CHANNELS.
int channel_of(const std::string& word) {
    if (word.size() != 3 || !word.starts_with("ch") || word[2] < '0' || word[2] > '4') return -1;
    return word[2] - '0';
}

bool decode_hex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        // Checked before std::stoi, which would throw on "zz" and accept "+7". Capital digits are
        // refused too.
        if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return true;
}

std::string shown(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) text += (c >= 0x20 && c <= 0x7E) ? c : '.';
    return text;
}

// "<count> <hex> |<text>|" after the word "data".
bool read_data(const std::string& rest, trace_record& r) {
    std::istringstream in(rest);
    std::size_t count = 0;
    std::string hex;
    if (!(in >> count >> hex) || !decode_hex(hex, r.bytes) || r.bytes.size() != count) return false;
    // Refusing zero first keeps count - 1 below from wrapping. Without a newline find gives npos,
    // the largest value, so the record passes.
    if (count == 0 || count > BYTES_PER_RECORD) return false;
    // A newline only ever ends a record.
    if (r.bytes.find('\n') < count - 1) return false;
    // " 3 68690a |hi.|" passes: three bytes, the newline shown as a dot. The comparison runs to
    // the end of the line, so anything after the last bar fails.
    const std::string expected_tail = " |" + shown(r.bytes) + "|";
    const std::size_t text_at = rest.find(" |");
    return text_at != std::string::npos && rest.substr(text_at) == expected_tail;
}

void read_summary(const std::string& line, parsed_trace& t) {
    std::istringstream in(line);
    std::string word, ch, name, lines_word, bytes_word;
    channel_summary s;
    if (!(in >> word >> ch >> name >> lines_word >> s.lines >> bytes_word >> s.bytes) || lines_word != "lines" ||
        bytes_word != "bytes" || channel_of(ch) < 0) {
        t.problems.push_back("bad summary: " + line);
        return;
    }
    s.name = name;
    t.summary[channel_of(ch)] = s;
}

void check_summary(parsed_trace& t) {
    for (int i = 0; i < TRACED_CHANNELS; ++i) {
        const channel_summary& s = t.summary[i];
        const std::string& stream = t.streams[i];
        const auto lines = static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
        // A channel without a summary line keeps an empty name and is reported here, even if it
        // carried no data.
        if (s.name != SERVICE_NAMES[i] || s.bytes != stream.size() || s.lines != lines)
            t.problems.push_back("summary of ch" + std::to_string(i) + " does not match its data");
    }
}

}  // namespace

// The pointer leads into records, so it is valid only while the trace lives and records is not
// changed.
const trace_record* parsed_trace::find(int channel, const std::string& kind) const {
    for (const trace_record& r : records)
        if (r.channel == channel && r.kind == kind) return &r;
    return nullptr;
}

parsed_trace read_trace(const std::string& text) {
    parsed_trace t;
    std::istringstream in(text);
    double last_time = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) continue;
        if (line.starts_with("summary ")) {
            read_summary(line, t);
            continue;
        }
        std::istringstream words(line);
        trace_record r;
        std::string ch;
        if (!(words >> r.time >> ch >> r.kind) || (r.channel = channel_of(ch)) < 0) {
            t.problems.push_back("bad record: " + line);
            continue;
        }
        std::string rest;
        std::getline(words, rest);
        bool good = true;
        if (r.kind == "data") good = read_data(rest, r);
        else if (r.kind == "gone") good = static_cast<bool>(std::istringstream(rest) >> r.lost);
        else good = r.kind == "end" && rest.empty();
        // A record reported here is still stored, and the bytes it decoded still join the stream.
        if (!good) t.problems.push_back("bad record: " + line);
        if (r.time < last_time) t.problems.push_back("time goes back: " + line);
        // Updated even after a step back, so times 5, 3, 4 give one problem, not two.
        last_time = r.time;
        if (r.kind == "data") t.streams[r.channel] += r.bytes;
        t.records.push_back(r);
    }
    check_summary(t);
    return t;
}

// Least significant byte first, writing end before reading end: (7, 8) gives 07 00 00 00 08 00 00
// 00.
std::string descriptor_pair(int write_fd, int read_fd) {
    std::string pair;
    for (const int fd : {write_fd, read_fd})
        for (int shift = 0; shift < 32; shift += 8) pair += static_cast<char>((static_cast<unsigned>(fd) >> shift) & 0xFF);
    return pair;
}

}  // namespace host_test
