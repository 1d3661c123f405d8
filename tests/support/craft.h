// A second, independent writer of the compressed line stream, made from
// docs/compressed-stream.md rather than from the library: tests use it to
// build input that the encoder would never write (wrong check bytes, data
// that inflates to forbidden text, broken line codings) and, on valid input,
// to hold the library to the documented format. It writes every form that
// decompress reads: zstd groups of lines with stand-in bytes (what compress
// writes), and the older deflate groups with stand-ins and escaped one-line
// deflate groups.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace craft {

constexpr unsigned char ROTATION = 0x0F;
constexpr unsigned char ESCAPE = 0x0E;
constexpr std::size_t LINE_LIMIT = 1023;

inline const Bytef* bytes_of(const std::string& s) { return reinterpret_cast<const Bytef*>(s.data()); }

// ---- Escaped one-line groups (the older form) ------------------------------------

// Rotation and escapes of the documented format, without any cutting.
inline std::string escaped(const std::string& group) {
    std::string out;
    for (unsigned char b : group) {
        const auto sent = static_cast<unsigned char>(b + ROTATION);
        if (sent == 0x00) out += "\x0e" "0";
        else if (sent == '\n') out += "\x0e" "n";
        else if (sent == ESCAPE) out += "\x0e" "e";
        else out += static_cast<char>(sent);
    }
    return out;
}

// A group as output lines, each with its newline: cut at 1021 bytes (never
// inside an escape) and continued with ESCAPE '+' while more than a line's
// worth is left.
inline std::string lines_of_group(const std::string& group) {
    const std::string e = escaped(group);
    std::string out;
    std::size_t from = 0;
    while (e.size() - from > LINE_LIMIT) {
        std::size_t take = 0;
        for (;;) {
            const std::size_t unit = static_cast<unsigned char>(e[from + take]) == ESCAPE ? 2 : 1;
            if (take + unit > LINE_LIMIT - 2) break;
            take += unit;
        }
        out += e.substr(from, take) + "\x0e+\n";
        from += take;
    }
    return out + e.substr(from) + "\n";
}

// Running CRC-32 of the text, each line with its newline; its low byte leads
// every group.
struct check {
    uLong crc = crc32(0, Z_NULL, 0);
    unsigned char after(const std::string& line) {
        crc = crc32(crc, bytes_of(line), static_cast<uInt>(line.size()));
        crc = crc32(crc, bytes_of("\n"), 1);
        return static_cast<unsigned char>(crc & 0xFF);
    }
    unsigned char now() const { return static_cast<unsigned char>(crc & 0xFF); }
};

// Raw deflate under the test's control: any bytes at all, flushed the way the
// format says (sync-flush tail and the zero bytes before it dropped).
class deflater {
public:
    deflater() {
        if (deflateInit2(&z_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
    }
    ~deflater() { deflateEnd(&z_); }
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;

    // The group data for `text` (everything but the check byte).
    std::string flush(const std::string& text) {
        std::string out = run(text, Z_SYNC_FLUSH);
        if (out.size() < 4 || out.substr(out.size() - 4) != std::string("\0\0\xff\xff", 4))
            throw std::runtime_error("sync flush without its tail");
        out.resize(out.size() - 4);
        return without_trailing_zeros(out);
    }
    // A final block holding `text` (empty for a true end group).
    std::string finish(const std::string& text = "") { return without_trailing_zeros(run(text, Z_FINISH)); }

private:
    static std::string without_trailing_zeros(std::string s) {
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    std::string run(const std::string& text, int flush) {
        std::vector<unsigned char> buf(text.size() * 2 + 256);
        z_.next_in = const_cast<Bytef*>(bytes_of(text));
        z_.avail_in = static_cast<uInt>(text.size());
        z_.next_out = buf.data();
        z_.avail_out = static_cast<uInt>(buf.size());
        const int ret = deflate(&z_, flush);
        if (ret != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z_.avail_out == 0) throw std::runtime_error("deflate");
        return std::string(reinterpret_cast<char*>(buf.data()), buf.size() - z_.avail_out);
    }
    z_stream z_{};
};

// A whole valid stream of one-line groups for `lines`, as output lines (no
// marker).
inline std::string stream_of(const std::vector<std::string>& lines) {
    deflater d;
    check c;
    std::string out;
    for (const auto& line : lines) {
        const unsigned char k = c.after(line);
        out += lines_of_group(std::string(1, static_cast<char>(k)) + d.flush(line));
    }
    return out + lines_of_group(std::string(1, static_cast<char>(c.now())) + d.finish());
}

// ---- Groups of lines with stand-ins ----------------------------------------------------

// The format lines of zstd groups (what compress writes) and of deflate groups.
const std::string FORMAT_LINE = "\x0e" "3\n";
const std::string DEFLATE_FORMAT_LINE = "\x0e" "2\n";

// zstd under the test's control, with the documented settings (level 8, a
// window of 2^25 bytes, long-distance matching from 512 bytes, no checksum):
// one frame, begun by the first group's flush, so that its header gives no
// content size; each group flushed. `sized_to`, when not 0, is all the text
// of a stream whose input ended before a group left: the settings are then
// sized to it, without long-distance matching, and the frame is begun with
// nothing before the first group.
class zstd_writer {
public:
    static constexpr int LEVEL = 8;
    static constexpr int WINDOW_LOG = 25;
    static constexpr int LONG_MATCH_MINIMUM = 512;

    explicit zstd_writer(int window_log = WINDOW_LOG, std::size_t sized_to = 0) : c_(ZSTD_createCCtx()) {
        configure(c_, window_log, sized_to);
        if (sized_to == 0) return;
        if (!run("", ZSTD_e_continue).empty()) throw std::runtime_error("zstd wrote before the first group");
    }
    ~zstd_writer() { ZSTD_freeCCtx(c_); }
    zstd_writer(const zstd_writer&) = delete;
    zstd_writer& operator=(const zstd_writer&) = delete;

    // The group data for `text` (everything but the check byte).
    std::string flush(const std::string& text) { return run(text, ZSTD_e_flush); }
    // The frame's end, with `text` in its last block (empty for a true end group).
    std::string finish(const std::string& text = "") { return run(text, ZSTD_e_end); }

    // Gives `c` the documented settings, over a window of 2^`window_log`
    // bytes, sized to `sized_to` when that is not 0: a writer's own context,
    // or one a test made with memory of its own to watch.
    static void configure(ZSTD_CCtx* c, int window_log, std::size_t sized_to) {
        set(c, ZSTD_c_compressionLevel, LEVEL);
        set(c, ZSTD_c_windowLog, window_log);
        set(c, ZSTD_c_enableLongDistanceMatching, sized_to == 0 ? ZSTD_ps_enable : ZSTD_ps_disable);
        set(c, ZSTD_c_ldmMinMatch, LONG_MATCH_MINIMUM);
        if (sized_to != 0) set(c, ZSTD_c_srcSizeHint, static_cast<int>(sized_to));
    }

private:
    static void set(ZSTD_CCtx* c, ZSTD_cParameter parameter, int value) {
        if (ZSTD_isError(ZSTD_CCtx_setParameter(c, parameter, value))) throw std::runtime_error("zstd setting");
    }
    std::string run(const std::string& text, ZSTD_EndDirective directive) {
        std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
        ZSTD_inBuffer in = {text.data(), text.size(), 0};
        ZSTD_outBuffer o = {out.data(), out.size(), 0};
        const std::size_t left = ZSTD_compressStream2(c_, &o, &in, directive);
        if (ZSTD_isError(left) || left != 0) throw std::runtime_error("zstd");
        out.resize(o.pos);
        return out;
    }
    ZSTD_CCtx* c_;
};

// One output line of the group form: the stand-ins for 00 and 0A (rising
// when the group ends here, falling when it goes on), then `chunk` with them.
inline std::string stand_in_line(const std::string& chunk, bool continues) {
    bool used[256] = {};
    for (unsigned char b : chunk) used[b] = true;
    std::vector<unsigned char> free_values;
    for (int v = 1; v < 256 && free_values.size() < 2; ++v)
        if (v != '\n' && !used[v]) free_values.push_back(static_cast<unsigned char>(v));
    if (free_values.size() < 2) throw std::runtime_error("a chunk that leaves no two stand-ins");
    const char zero = static_cast<char>(continues ? free_values[1] : free_values[0]);
    const char newline = static_cast<char>(continues ? free_values[0] : free_values[1]);
    std::string out{zero, newline};
    for (char c : chunk) out += c == '\0' ? zero : c == '\n' ? newline : c;
    return out + "\n";
}

// A group's bytes as output lines: each line takes as many bytes as it can,
// up to 1021, while two values other than 00 and 0A stay unused in them.
inline std::string stand_in_lines(const std::string& group) {
    std::string out;
    std::size_t from = 0;
    while (from < group.size()) {
        bool seen[256] = {};
        std::size_t distinct = 0, n = 0;
        for (; from + n < group.size() && n < LINE_LIMIT - 2; ++n) {
            const auto b = static_cast<unsigned char>(group[from + n]);
            if (b == 0 || b == '\n' || seen[b]) continue;
            if (distinct == 252) break;
            seen[b] = true;
            ++distinct;
        }
        out += stand_in_line(group.substr(from, n), from + n < group.size());
        from += n;
    }
    return out;
}

inline std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// A stream of the group form in the pieces a writer sends: one per group,
// the format line leading the first piece, and the end group last.
struct stream_parts {
    std::vector<std::string> groups;
    std::string end;
};

// `Writer` is zstd_writer (with FORMAT_LINE) or deflater (with
// DEFLATE_FORMAT_LINE).
template <class Writer>
stream_parts grouped_parts(const std::vector<std::vector<std::string>>& groups, const std::string& format_line,
                           Writer& w) {
    check c;
    stream_parts parts;
    for (const auto& lines : groups) {
        for (const auto& line : lines) c.after(line);
        parts.groups.push_back(stand_in_lines(std::string(1, static_cast<char>(c.now())) + w.flush(text_of(lines))));
    }
    parts.end = stand_in_lines(std::string(1, static_cast<char>(c.now())) + w.finish());
    (parts.groups.empty() ? parts.end : parts.groups.front()).insert(0, format_line);
    return parts;
}

template <class Writer = zstd_writer>
stream_parts grouped_parts(const std::vector<std::vector<std::string>>& groups,
                           const std::string& format_line = FORMAT_LINE) {
    Writer w;
    return grouped_parts(groups, format_line, w);
}

inline std::string whole(const stream_parts& parts) {
    std::string out;
    for (const auto& group : parts.groups) out += group;
    return out + parts.end;
}

// A whole valid stream of zstd groups, `groups` as they are, as output lines
// (no marker).
inline std::string grouped_stream(const std::vector<std::vector<std::string>>& groups) {
    return whole(grouped_parts(groups));
}

// The stream of `lines` whose input ended before a group left: one group
// (none without lines) and the end group, zstd sized to the text.
inline std::string sized_stream(const std::vector<std::string>& lines) {
    zstd_writer w(zstd_writer::WINDOW_LOG, std::max<std::size_t>(text_of(lines).size(), 1));
    std::vector<std::vector<std::string>> groups;
    if (!lines.empty()) groups.push_back(lines);
    return whole(grouped_parts(groups, FORMAT_LINE, w));
}

// The same as deflate groups, the form compress wrote before.
inline std::string deflate_grouped_stream(const std::vector<std::vector<std::string>>& groups) {
    return whole(grouped_parts<deflater>(groups, DEFLATE_FORMAT_LINE));
}

}  // namespace craft
