#include "model.h"

#include <tul/fault_plan.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string_view>
#include <vector>

#include "craft.h"

#ifndef TUL_MALLOC_SOURCE
#error "TUL_MALLOC_SOURCE must name the allocator's source file"
#endif

namespace model {
namespace {

// The wire restated from its documentation on purpose (see model.h), not
// taken from tul/wire.h: the model is an independent expectation.
constexpr std::array<const char*, CHANNELS> NAMES = {"contains", "word-count", "lacks", "compress", "decompress"};
constexpr std::array<bool, CHANNELS> TAKES_CONFIG = {true, false, true, false, false};

int control_fd(int id) { return 2 * id + 3; }
int channel_fd(int id) { return 2 * id + 4; }

std::string u32(std::uint32_t v) { return std::to_string(v); }
std::string u32(int v) { return std::to_string(static_cast<std::uint32_t>(v)); }

std::string up_to_nul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::int32_t from_le32(const std::string& b) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// The process has ended; the host keeps what it left.
struct ended {
    int status;
};

struct line_read {
    int result;          // count stored, or -1
    std::string stored;  // the bytes stored, also after a -1
};

// The host and the runtime library as the programs see them.
class host {
public:
    explicit host(const start& s) : start_(s) {}

    // ---- System calls ----

    // One byte from `fd`: 0 with `got` telling whether a byte came, or an error.
    int receive(int fd, char& byte, bool& got) {
        if (const int e = injected(call::receive); e != 0) return e;
        if (fd == 0) {
            if (const int e = platform(platform_call::read); e != 0) return e;
            got = input_pos_ < start_.input.size();
            if (got) byte = start_.input[input_pos_++];
            return 0;
        }
        for (int i = 0; i < CHANNELS; ++i) {
            if (fd != channel_fd(i)) continue;
            // The host reads a channel ahead: one read takes all that waits
            // there, and later calls are served from that.
            std::string& ahead = read_ahead_[static_cast<std::size_t>(i)];
            std::string& c = channel_[static_cast<std::size_t>(i)];
            if (ahead.empty()) {
                if (const int e = platform(platform_call::read); e != 0) return e;
                if (c.empty()) throw would_wait("read of an empty channel " + std::to_string(fd));
                ahead.swap(c);
            }
            byte = ahead.front();
            ahead.erase(0, 1);
            got = true;
            return 0;
        }
        if (const int e = platform(platform_call::read); e != 0) return e;
        return ERROR_BADF;
    }

    // Whether lend_input shows `fd`'s bytes: a channel, with the setting.
    bool lends(int fd) const {
        if (!start_.lent) return false;
        for (int i = 0; i < CHANNELS; ++i)
            if (fd == channel_fd(i)) return true;
        return false;
    }

    // lend_input on a channel that lends: one receive; the read-ahead
    // refilled with one read when it is empty. `shown` is what it holds.
    int lend(int fd, std::string& shown) {
        if (const int e = injected(call::receive); e != 0) return e;
        std::string& ahead = read_ahead_[static_cast<std::size_t>((fd - channel_fd(0)) / 2)];
        std::string& c = channel_[static_cast<std::size_t>((fd - channel_fd(0)) / 2)];
        if (ahead.empty()) {
            if (const int e = platform(platform_call::read); e != 0) return e;
            if (c.empty()) throw would_wait("lend of an empty channel " + std::to_string(fd));
            ahead.swap(c);
        }
        shown = ahead;
        return 0;
    }

    // take_lent: the first `count` bytes lent are handed out.
    void take(int fd, std::size_t count) {
        read_ahead_[static_cast<std::size_t>((fd - channel_fd(0)) / 2)].erase(0, count);
    }

    int transmit(int fd, std::string_view bytes) {
        if (const int e = injected(call::transmit); e != 0) return e;
        if (const int e = platform(platform_call::write); e != 0) return e;
        if (fd == 1) {
            if (out_.size() >= start_.out_reader_leaves_after) return ERROR_PIPE;
            out_ += bytes;
            return 0;
        }
        if (fd == 2) {
            err_ += bytes;
            return 0;
        }
        for (int i = 0; i < CHANNELS; ++i) {
            if (fd != control_fd(i)) continue;
            channel_[static_cast<std::size_t>(i)] += bytes;
            return 0;
        }
        return ERROR_BADF;
    }

    int allocate() {
        if (const int e = injected(call::allocate); e != 0) return e;
        return platform(platform_call::mmap);
    }

    // A page given back: one munmap.
    int deallocate() { return platform(platform_call::munmap); }

    // fdwait with descriptors to watch: one select, unless the host's buffer
    // already holds bytes of every one of them.
    int fdwait() { return platform(platform_call::select); }

    // Whether fdwait finds a byte of `fd` to be had at once: from the
    // host's read-ahead without asking the platform, else as the platform
    // answers (descriptor 0 has its end after the input, so it is ready).
    bool input_ready(int fd) {
        for (int i = 0; i < CHANNELS; ++i) {
            if (fd != channel_fd(i)) continue;
            if (!read_ahead_[static_cast<std::size_t>(i)].empty()) return true;
            return fdwait() == 0 && !channel_[static_cast<std::size_t>(i)].empty();
        }
        return fdwait() == 0;
    }

    // fdwait with nothing to watch; the library's sleep ignores its result.
    void sleep() { (void)platform(platform_call::nanosleep); }

    [[noreturn]] void terminate(int status) { throw ended{status}; }

    // ---- Runtime library ----

    // The result of a write is not examined.
    void printf(int fd, const std::string& text) {
        if (!text.empty()) transmit(fd, text);
    }

    void transmit_all(int fd, std::string_view bytes) {
        if (bytes.empty()) return;
        if (transmit(fd, bytes) != 0) {
            printf(2, "tried writing to " + std::to_string(fd) + "\n");
            err(3, "transmit failed\n");
        }
    }

    std::string receive_all(int fd, std::size_t size) {
        std::string bytes;
        while (bytes.size() < size) {
            char byte = 0;
            bool got = false;
            const int ret = receive(fd, byte, got);
            if (ret != 0) {
                printf(2, "got error reading from " + u32(fd) + ": " + u32(ret) + "\n");
                err(4, "receive failed (got err)\n");
            }
            if (!got) {
                printf(2, "received nothing from " + u32(fd) + ": 0\n");
                err(5, "receive failed\n");
            }
            bytes += byte;
        }
        return bytes;
    }

    line_read read_until(int fd, unsigned size, char endchar) {
        line_read r{-1, {}};
        for (;;) {
            char byte = 0;
            bool got = false;
            if (receive(fd, byte, got) != 0 || !got) return r;
            if (byte == endchar) {
                r.result = static_cast<int>(r.stored.size());
                return r;
            }
            if (r.stored.size() >= size) return r;
            r.stored += byte;
        }
    }

    // The message goes out in one write or not at all; the end is the same.
    [[noreturn]] void err(int status, const std::string& message) {
        transmit(2, message);
        terminate(status);
    }

    // The allocator's first request takes one page from the host; the
    // requests of the programs modelled here all fit in that page.
    void obtain_first_page() {
        if (heap_started_) return;
        obtain_pages();
        heap_started_ = true;
    }

    // A request above the allocator's largest bucket takes pages of its own,
    // one allocate each.
    void obtain_pages() {
        if (allocate() != 0) {
            printf(2, "fail: ret == 0 at lib/tul_malloc (" + std::to_string(page_grant_check_line()) + ")\n");
            terminate(1);
        }
    }

    const start& started_with() const { return start_; }

    end finish(int status) const {
        end e;
        e.status = status;
        e.out = out_;
        e.err = err_;
        e.channel = channel_;
        e.input_left = start_.input.substr(input_pos_);
        e.calls = calls_;
        e.platform_calls = platform_calls_;
        return e;
    }

private:
    // One platform call as the host makes it: 0, or the error the host call
    // reports. A signal's EINTR is hidden where the host hides it, and EAGAIN
    // of a read or write after a poll.
    int platform(platform_call kind) {
        for (;;) {
            const int e = injected(kind);
            if (e == ERROR_INTR && kind != platform_call::mmap && kind != platform_call::munmap) continue;
            if (e != ERROR_AGAIN || (kind != platform_call::read && kind != platform_call::write)) return e;
            if (const int p = platform(platform_call::poll); p != 0) return p;
        }
    }

    int injected(platform_call kind) {
        const unsigned n = ++platform_calls_[static_cast<std::size_t>(kind)];
        const platform_fault& f = start_.platform_plan;
        if (f.n == 0 || f.kind != kind) return 0;
        return n == f.n || (f.lasting && n > f.n) ? f.error : 0;
    }

    int injected(call kind) {
        const unsigned n = ++calls_[static_cast<std::size_t>(kind)];
        const fault& f = start_.plan;
        if (f.n == 0 || f.kind != kind) return 0;
        return n == f.n || (f.lasting && n > f.n) ? f.error : 0;
    }

    const start& start_;
    std::size_t input_pos_ = 0;
    std::array<std::string, CHANNELS> channel_ = start_.channel;  // what is in each channel
    std::array<std::string, CHANNELS> read_ahead_;                // taken, not yet handed out
    std::string out_;
    std::string err_;
    std::array<unsigned, CALL_KINDS> calls_{};
    std::array<unsigned, PLATFORM_CALL_KINDS> platform_calls_{};
    bool heap_started_ = false;
};

// ---- The manager ----------------------------------------------------------------

class manager {
public:
    explicit manager(host& h) : h_(h) {}

    void run() {
        h_.printf(1, "Function pipelines made easy!\n");
        h_.printf(1, "available functions include:\n");
        for (int id = 0; id < CHANNELS; ++id) h_.printf(1, u32(id) + ": " + NAMES[id] + "\n");
        choose();
        if (chosen_ == 0) {
            h_.printf(1, "no functions configured.\n");
            stop_all_and_end(5);
        }
        for (int id = 0; id < CHANNELS; ++id)
            if (position_[id] < 0) stop(id);
        h_.printf(1, "function pipeline:");
        for (int p = 0; p < chosen_; ++p) h_.printf(1, std::string(" ") + NAMES[at(p)]);
        h_.printf(1, "\n");
        configure();
        wire();
        h_.terminate(1);
    }

private:
    void choose() {
        while (chosen_ < CHANNELS) {
            h_.printf(1, "Which function do you wish to include?  Available: [");
            for (int id = 0; id < CHANNELS; ++id)
                if (position_[id] < 0) h_.printf(1, u32(id));
            h_.printf(1, "] (Enter an empty line to stop configuration)\n");
            const std::string answer = h_.read_until(0, 50, '\n').stored;
            const char first = answer.empty() ? '\0' : answer[0];
            if (first == '\0') return;
            if (first < '0' || first > '4') {
                // A signed byte widened to 32 bits, shown unsigned.
                h_.printf(1, "Invalid function! " + u32(static_cast<std::int32_t>(static_cast<signed char>(first))) +
                                 "\n");
                stop_all_and_end(3);
            }
            const int id = first - '0';
            if (position_[id] >= 0) {
                h_.printf(1, "this function is already included in the pipeline!\n");
                stop_all_and_end(4);
            }
            position_[id] = chosen_++;
        }
    }

    void configure() {
        std::array<std::string, CHANNELS> config;
        for (int p = 0; p < chosen_; ++p) {
            const int id = at(p);
            if (!TAKES_CONFIG[id]) continue;
            h_.printf(1, std::string("How do you want to configure '") + NAMES[id] + "'?\n");
            const line_read answer = h_.read_until(0, 49, '\n');
            if (answer.result < 0) h_.terminate(3);
            h_.obtain_first_page();
            config[id] = up_to_nul(answer.stored);
        }
        for (int p = 0; p < chosen_; ++p) {
            const int id = at(p);
            if (!TAKES_CONFIG[id]) continue;
            h_.transmit_all(control_fd(id), config[id]);
            h_.transmit_all(control_fd(id), "\n");
        }
    }

    void wire() {
        for (int p = 0; p < chosen_; ++p) {
            const int id = at(p);
            const int in = p == 0 ? 0 : channel_fd(id);
            const int out = p + 1 < chosen_ ? control_fd(at(p + 1)) : 1;
            send_pair(id, in, out);
        }
    }

    int at(int position) const {
        for (int id = 0; id < CHANNELS; ++id)
            if (position_[id] == position) return id;
        throw std::logic_error("no service at a chosen position");
    }

    void send_pair(int id, int in, int out) {
        h_.printf(1, std::string("Setting ") + NAMES[id] + " to read from " + u32(in) + " and write to " + u32(out) +
                         " (via " + u32(control_fd(id)) + ")\n");
        h_.transmit_all(control_fd(id), le32(out));
        h_.transmit_all(control_fd(id), le32(in));
    }

    void stop(int id) {
        if (TAKES_CONFIG[id]) h_.transmit_all(control_fd(id), "\n");
        send_pair(id, STOP_FD, STOP_FD);
    }

    [[noreturn]] void stop_all_and_end(int status) {
        for (int id = 0; id < CHANNELS; ++id) stop(id);
        h_.terminate(status);
    }

    host& h_;
    std::array<int, CHANNELS> position_ = {-1, -1, -1, -1, -1};
    int chosen_ = 0;
};

// ---- compress and decompress ---------------------------------------------------

// Requests above this many bytes take pages of their own (the allocator's
// largest bucket).
constexpr std::size_t LARGEST_BUCKET = 1686;
// What the coders' memory hook adds to every request of zlib's, to align it.
constexpr std::size_t ALIGNMENT_SLACK = 16;
const std::string MARKER("\0\n", 2);

// zstd's requests, recorded as they are made.
struct zstd_requests {
    std::vector<std::size_t> sizes;
    ZSTD_customMem memory() {
        return {[](void* opaque, std::size_t size) -> void* {
                    static_cast<zstd_requests*>(opaque)->sizes.push_back(size);
                    return std::malloc(size);
                },
                [](void*, void* address) { std::free(address); }, this};
    }
};

// What compress's encoder asks zstd's context for: `start` as it starts,
// `frame` as the frame begins with the first group (its tables and window,
// with the documented settings, or sized to the text when the input ended
// before a group left).
struct encoder_requests {
    std::vector<std::size_t> start;
    std::vector<std::size_t> frame;
};

// `sized_to`: the text's bytes for an input that ended before a group left,
// else 0.
encoder_requests zstd_encoder_requests(std::size_t sized_to) {
    zstd_requests r;
    ZSTD_CCtx* c = ZSTD_createCCtx_advanced(r.memory());
    encoder_requests e;
    e.start = r.sizes;
    craft::zstd_writer::configure(c, craft::zstd_writer::WINDOW_LOG, sized_to);
    ZSTD_inBuffer in = {"x\n", 2, 0};
    char made[64];
    ZSTD_outBuffer out = {made, sizeof made, 0};
    ZSTD_compressStream2(c, &out, &in, ZSTD_e_flush);
    ZSTD_freeCCtx(c);
    e.frame.assign(r.sizes.begin() + static_cast<std::ptrdiff_t>(e.start.size()), r.sizes.end());
    return e;
}

// What decompress's zstd context asks for: `start` as it starts, at the
// stream's format line, `frame` once a frame's header has come (its window
// and block buffers).
struct decoder_requests {
    std::vector<std::size_t> start;
    std::vector<std::size_t> frame;
};

const decoder_requests& zstd_decoder_requests() {
    static decoder_requests d;
    if (!d.start.empty()) return d;
    zstd_requests r;
    ZSTD_DCtx* z = ZSTD_createDCtx_advanced(r.memory());
    ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, craft::zstd_writer::WINDOW_LOG);
    d.start = r.sizes;
    const std::string frame = craft::zstd_writer().flush("x\n");
    char text[16];
    ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
    ZSTD_outBuffer out = {text, sizeof text, 0};
    ZSTD_decompressStream(z, &out, &in);
    ZSTD_freeDCtx(z);
    d.frame.assign(r.sizes.begin() + static_cast<std::ptrdiff_t>(d.start.size()), r.sizes.end());
    return d;
}

// Every request the model takes as pages of its own must be one.
void obtain_large(host& h, std::size_t size) {
    if (size + ALIGNMENT_SLACK <= LARGEST_BUCKET) throw std::logic_error("a small request: not modelled");
    h.obtain_pages();
}

// A line gathered from lent bytes: what belongs to it is taken, up to its
// newline; LINE_LIMIT bytes and one more without a newline fail it, as a
// byte-by-byte read takes them.
enum class gathered { more, line, failed };

gathered gather(host& h, int fd, const std::string& shown, std::string& line) {
    const std::size_t room = 1023 - line.size();
    const std::size_t newline = shown.substr(0, room + 1).find('\n');
    if (newline == std::string::npos) {
        if (shown.size() > room) {
            h.take(fd, room + 1);
            return gathered::failed;
        }
        line += shown;
        h.take(fd, shown.size());
        return gathered::more;
    }
    line += shown.substr(0, newline);
    h.take(fd, newline + 1);
    return gathered::line;
}

// The line loop over lent input: one lend a line, and one more where a line
// goes on past what was lent; the hook before a read only once a lend's
// bytes are all taken.
int read_lent_lines(host& h, int read_fd, const std::function<void(const std::string&)>& handle,
                    const std::function<void()>& before_read) {
    std::string line;
    bool lent_left = false;  // bytes of the last lend behind the line taken: the next lend cannot wait
    for (;;) {
        if (line.empty() && !lent_left) before_read();
        std::string shown;
        if (h.lend(read_fd, shown) != 0 || shown.empty()) return 4;
        const std::size_t had = line.size();
        const gathered g = gather(h, read_fd, shown, line);
        if (g == gathered::failed) return 4;
        lent_left = g == gathered::line && line.size() - had + 1 < shown.size();
        if (g == gathered::more) continue;
        const std::string stored = line;
        line.clear();
        if (stored.empty()) continue;
        if (stored[0] == '\0') return 0;
        handle(stored);
    }
}

// The stages' line loop: lines of `read_fd` until the end-of-stream line
// (status 0) or a failed read (status 4); `before_read` runs before every
// read, and `handle` takes the bytes stored of every non-empty line.
int read_lines(host& h, int read_fd, const std::function<void(const std::string&)>& handle,
               const std::function<void()>& before_read = [] {}) {
    if (h.lends(read_fd)) return read_lent_lines(h, read_fd, handle, before_read);
    for (;;) {
        before_read();
        const line_read r = h.read_until(read_fd, 1023, '\n');
        if (r.result == -1) return 4;
        if (r.result == 0) continue;
        if (r.stored[0] == '\0') return 0;
        handle(r.stored);
    }
}

// compress: the lines go into a group, which leaves before a read once no
// byte of the input can be had at once (or fdwait fails); what is still held
// leaves with the end group as the input ends, then the marker.
void run_compress_on(host& h, int read_fd, int write_fd) {
    obtain_large(h, 2 * 65536);  // its record holds a group's text and what zstd makes of it
    for (const std::size_t size : zstd_encoder_requests(0).start) obtain_large(h, size);
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> held;
    auto send_held = [&] {
        if (groups.empty())
            for (const std::size_t size : zstd_encoder_requests(0).frame) obtain_large(h, size);
        groups.push_back(held);
        held.clear();
        h.transmit_all(write_fd, craft::grouped_parts(groups).groups.back());
    };
    const int status = read_lines(
        h, read_fd,
        [&](const std::string& stored) {
            held.push_back(up_to_nul(stored));
            if (craft::text_of(held).size() > 65536 - 1024) throw std::logic_error("a full group: not modelled");
        },
        [&] {
            if (!held.empty() && !h.input_ready(read_fd)) send_held();
        });
    const std::size_t sent = groups.size();
    // No group left before the end: zstd is sized to all the text.
    const std::size_t sized_to = sent == 0 ? std::max<std::size_t>(craft::text_of(held).size(), 1) : 0;
    if (sent == 0)
        for (const std::size_t size : zstd_encoder_requests(sized_to).frame) obtain_large(h, size);
    if (!held.empty()) groups.push_back(held);
    craft::zstd_writer writer(craft::zstd_writer::WINDOW_LOG, sized_to);
    const craft::stream_parts parts = craft::grouped_parts(groups, craft::FORMAT_LINE, writer);
    std::string rest;
    for (std::size_t i = sent; i < parts.groups.size(); ++i) rest += parts.groups[i];
    h.transmit_all(write_fd, rest + parts.end);
    h.transmit_all(write_fd, MARKER);
    h.terminate(status);
}

// decompress on a whole stream of zstd groups: the format line, which starts
// zstd's context, then each group's text written at its last line; zstd
// takes its window and buffers when the frame's header, in the first group's
// first line, has come.
void run_decompress_on(host& h, int read_fd, int write_fd) {
    const std::vector<std::string>& groups = h.started_with().groups;
    obtain_large(h, 65536);  // its record holds a group's text
    std::size_t next_group = 0;
    bool first = true;
    bool window = false;
    const int status = read_lines(h, read_fd, [&](const std::string& stored) {
        if (first) {
            first = false;
            if (stored + "\n" != craft::FORMAT_LINE) throw std::logic_error("no format line: not modelled");
            for (const std::size_t size : zstd_decoder_requests().start) obtain_large(h, size);
            return;
        }
        if (!window) {
            for (const std::size_t size : zstd_decoder_requests().frame) obtain_large(h, size);
            window = true;
        }
        // Stand-ins in rising order end the group.
        const bool last = static_cast<unsigned char>(stored[0]) < static_cast<unsigned char>(stored[1]);
        if (last && next_group < groups.size()) h.transmit_all(write_fd, groups[next_group++]);
    });
    h.transmit_all(write_fd, MARKER);
    h.terminate(status);
}

// ---- The stages -------------------------------------------------------------------

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::uint32_t words_in(const std::string& line) {
    std::uint32_t words = 0;
    bool in_word = false;
    for (char c : line) {
        if (!is_separator(c) && !in_word) ++words;
        in_word = !is_separator(c);
    }
    return words;
}

// contains or lacks over lent input, a stretch at a time: the whole lines
// lent are looked at together, and the kept ones leave in runs: for
// contains each kept line alone, for lacks each run of kept lines that no
// dropped or empty line breaks. A failed write loses the rest of its first
// line; the rest of the run is written again. A line with a NUL, a line too
// long and the end-of-stream line end a stretch and are taken alone, as is a
// line begun in an earlier lend.
class lent_filter {
public:
    lent_filter(host& h, int write_fd, const std::string& pattern, bool keep_found)
        : h_(h), write_fd_(write_fd), pattern_(pattern), keep_found_(keep_found) {}

    int run(int fd) {
        std::string pending;
        for (;;) {
            std::string shown;
            if (h_.lend(fd, shown) != 0 || shown.empty()) return 4;
            if (!pending.empty() || shown.find('\n') == std::string::npos) {
                const gathered g = gather(h_, fd, shown, pending);
                if (g == gathered::failed) return 4;
                if (g == gathered::more) continue;
                const std::string stored = pending;
                pending.clear();
                if (stored[0] == '\0') return 0;
                one_line(stored);
                continue;
            }
            const std::string stretch = shown.substr(0, shown.rfind('\n') + 1);
            std::size_t at = 0;
            while (at < stretch.size()) {
                const std::size_t end = stretch.find('\n', at);
                const std::string line = stretch.substr(at, end - at);
                if (line.size() > 1023) {
                    flush();
                    h_.take(fd, at + 1024);
                    return 4;
                }
                if (!line.empty() && line[0] == '\0') {
                    flush();
                    h_.take(fd, end + 1);
                    return 0;
                }
                if (line.find('\0') != std::string::npos) {
                    flush();
                    one_line(line);
                } else {
                    plain_line(line);
                }
                at = end + 1;
            }
            flush();
            h_.take(fd, stretch.size());
        }
    }

private:
    bool kept(const std::string& line) const { return (line.find(pattern_) != std::string::npos) == keep_found_; }

    void one_line(const std::string& stored) {
        const std::string line = up_to_nul(stored);
        if (kept(line)) h_.printf(write_fd_, line + "\n");
    }

    void plain_line(const std::string& line) {
        if (line.empty() || !kept(line)) {
            flush();
            return;
        }
        run_ += line + "\n";
        if (keep_found_) flush();
    }

    void flush() {
        std::string_view rest = run_;
        while (!rest.empty() && h_.transmit(write_fd_, rest) != 0) rest.remove_prefix(rest.find('\n') + 1);
        run_.clear();
    }

    host& h_;
    int write_fd_;
    const std::string& pattern_;
    bool keep_found_;
    std::string run_;
};

void run_stage_on(host& h, stage which) {
    const int channel = channel_fd(index_of(which));
    std::string pattern;
    if (TAKES_CONFIG[index_of(which)]) pattern = up_to_nul(h.read_until(channel, 1023, '\n').stored);
    const std::int32_t write_fd = from_le32(h.receive_all(channel, 4));
    const std::int32_t read_fd = from_le32(h.receive_all(channel, 4));
    if (write_fd == STOP_FD) h.terminate(0);
    h.sleep();
    if (which == stage::compress) run_compress_on(h, read_fd, write_fd);
    if (which == stage::decompress) run_decompress_on(h, read_fd, write_fd);
    const bool filter = which == stage::lacks || which == stage::contains;
    if (filter && !pattern.empty() && h.lends(read_fd)) {
        const int status = lent_filter(h, write_fd, pattern, which == stage::contains).run(read_fd);
        h.transmit_all(write_fd, std::string_view("\0\n", 2));
        h.terminate(status);
    }
    std::uint32_t words = 0;
    const int status = read_lines(h, read_fd, [&](const std::string& stored) {
        const std::string line = up_to_nul(stored);
        const bool found = line.find(pattern) != std::string::npos;
        if (which == stage::lacks && !found) h.printf(write_fd, line + "\n");
        if (which == stage::contains && found) h.printf(write_fd, line + "\n");
        if (which == stage::word_count) words += words_in(line);
    });
    if (which == stage::word_count) h.printf(write_fd, u32(words) + "\n");
    h.transmit_all(write_fd, std::string_view("\0\n", 2));
    h.terminate(status);
}

template <typename Program>
end run_with(const start& s, Program program) {
    host h(s);
    try {
        program(h);
    } catch (const ended& e) {
        return h.finish(e.status);
    }
    throw std::logic_error("a modelled program ran past its end");
}

}  // namespace

// The plans name the calls as the fault plan's lists do, in their order.
static_assert(CALL_KINDS == tul::fault_plan::HOST_CALLS.size());
static_assert(PLATFORM_CALL_KINDS == tul::fault_plan::PLATFORM_CALLS.size());

const char* name_of(call c) { return tul::fault_plan::HOST_CALLS[static_cast<std::size_t>(c)].data(); }

const char* name_of(platform_call c) { return tul::fault_plan::PLATFORM_CALLS[static_cast<std::size_t>(c)].data(); }

std::string plan_text(const platform_fault& f) {
    return std::string(name_of(f.kind)) + ":" + std::to_string(f.n) + (f.lasting ? "+" : "") + ":" +
           std::to_string(f.error);
}

std::string plan_text(const fault& f) {
    return std::string(name_of(f.kind)) + ":" + std::to_string(f.n) + (f.lasting ? "+" : "") + ":" +
           std::to_string(f.error);
}

end run_manager(const start& s) {
    return run_with(s, [](host& h) { manager(h).run(); });
}

end run_stage(stage which, const start& s) {
    return run_with(s, [which](host& h) { run_stage_on(h, which); });
}

int index_of(stage which) {
    switch (which) {
        case stage::contains: return 0;
        case stage::word_count: return 1;
        case stage::lacks: return 2;
        case stage::compress: return 3;
        case stage::decompress: return 4;
    }
    return -1;
}

const char* program_of(stage which) { return NAMES[static_cast<std::size_t>(index_of(which))]; }

unsigned page_grant_check_line() {
    static const unsigned line = [] {
        std::ifstream source(TUL_MALLOC_SOURCE);
        std::string text;
        for (unsigned n = 1; std::getline(source, text); ++n)
            if (text.find("TUL_CHECK(ret == 0)") != std::string::npos) return n;
        throw std::runtime_error("no check of the page grant in " TUL_MALLOC_SOURCE);
    }();
    return line;
}

std::string le32(int value) {
    std::string s(4, '\0');
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
    return s;
}

std::string pair(int write_fd, int read_fd) { return le32(write_fd) + le32(read_fd); }

}  // namespace model
