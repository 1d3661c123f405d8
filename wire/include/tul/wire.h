// The wire contract: every fact that the programs, the host layer beneath
// them and pipeline-host must agree on, written down once. The service table,
// the numbering of the control channels, the stop value, the descriptor pair,
// the line stream's sizes and end marker, the first bytes of other tools'
// compressed files, the lines that begin a compressed stream, the pipes'
// capacity, the record of settings that the launcher gives a host layer with
// the text form it travels in, and each program's exit statuses.
// Header only and free of code of the system's libraries, so that any of
// them, and pipeline-host, can include it without linking anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tul::wire {

// ---- The service table ------------------------------------------------------------
// A service's id is its index here everywhere: the user types it to choose
// the function, and it fixes the service's control channel.

struct service_entry {
    int id;
    const char* name;   // the function's name, shown to the user; also its program's file name
    bool takes_config;  // the service reads a configuration line before its pair
};

constexpr int CONTAINS = 0;
constexpr int WORD_COUNT = 1;
constexpr int LACKS = 2;
constexpr int COMPRESS = 3;
constexpr int DECOMPRESS = 4;
constexpr int SERVICE_COUNT = 5;

constexpr std::array<service_entry, SERVICE_COUNT> SERVICES{{
    {CONTAINS, "contains", true},
    {WORD_COUNT, "word-count", false},
    {LACKS, "lacks", true},
    {COMPRESS, "compress", false},
    {DECOMPRESS, "decompress", false},
}};

// The file name of the manager, the one program that is no service.
constexpr const char* MANAGER_PROGRAM = "service";

// The entry of service `id`, 0 to SERVICE_COUNT - 1.
constexpr const service_entry& entry(int id) noexcept { return SERVICES[static_cast<std::size_t>(id)]; }
constexpr bool takes_config(int id) noexcept { return entry(id).takes_config; }

constexpr bool ids_are_indexes() noexcept {
    for (int i = 0; i < SERVICE_COUNT; ++i) {
        if (entry(i).id != i) return false;
    }
    return true;
}

constexpr bool names_are_distinct() noexcept {
    for (const service_entry& a : SERVICES) {
        for (const service_entry& b : SERVICES) {
            if (a.id != b.id && std::string_view(a.name) == b.name) return false;
        }
        if (std::string_view(a.name) == MANAGER_PROGRAM) return false;
    }
    return true;
}

static_assert(ids_are_indexes(), "a service's id is its index in the table");
static_assert(names_are_distinct(), "a name picks one program");

// ---- Control channels ---------------------------------------------------------------
// Service i's control channel is one pipe: what is written on its control
// descriptor is read on its channel descriptor, by service i alone. Once the
// service is wired, the stage before it writes its lines into the same pipe.

// The descriptor on which service `id` reads its channel.
constexpr int channel_read_fd(int id) noexcept { return 2 * id + 4; }

// The writing end of the channel whose reading end is `read_fd`.
constexpr int control_fd_of(int read_fd) noexcept { return read_fd - 1; }

// The descriptor on which service `id`'s channel is written: by the manager,
// and later by the stage wired to write into it.
constexpr int control_fd(int id) noexcept { return control_fd_of(channel_read_fd(id)); }

// Descriptors 0, 1 and 2 are shared; the channels' ends take the numbers
// from FIRST_CHANNEL_FD to LAST_CHANNEL_FD, both included.
constexpr int FIRST_CHANNEL_FD = control_fd(0);
constexpr int LAST_CHANNEL_FD = channel_read_fd(SERVICE_COUNT - 1);

static_assert(control_fd(0) == 3 && channel_read_fd(0) == 4);
static_assert(control_fd(2) == 7 && channel_read_fd(2) == 8);
static_assert(control_fd(4) == 11 && channel_read_fd(4) == 12);
static_assert(FIRST_CHANNEL_FD == 3 && LAST_CHANNEL_FD == 12);

// ---- Wiring -------------------------------------------------------------------------
// Once wired, the stages pass the text on from descriptor 0 to descriptor 1:
// each stage but the last writes into the channel of the stage after it, on
// that channel's control descriptor, and each stage but the first reads its
// own channel, where the text of the stage before it arrives. The manager
// sends these numbers; pipeline-host tells a stage's host layer which of them
// it writes. Both take them from here.

constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

// In place of a service id: no service, as after the last stage.
constexpr int NO_SERVICE = -1;

// The descriptor on which the stage of service `id` reads its lines: 0 for
// the first stage, its own channel for every later one.
constexpr int wired_input_fd(int id, bool first) noexcept { return first ? STANDARD_INPUT : channel_read_fd(id); }

// The descriptor on which a stage writes its lines when service `next` holds
// the position after it: `next`'s control descriptor, or 1 for the last
// stage (`next` is NO_SERVICE).
constexpr int wired_output_fd(int next) noexcept { return next == NO_SERVICE ? STANDARD_OUTPUT : control_fd(next); }

// Seconds a stage waits after its descriptor pair before its first line
// read: the manager sends the pairs in pipeline order without waiting, and
// no stage may write into a channel before that channel's pair. A user sees
// the wait, so pipeline-host's help tells it.
constexpr int WIRING_WAIT_SECONDS = 2;

static_assert(wired_output_fd(NO_SERVICE) == 1 && wired_output_fd(2) == 7);
static_assert(wired_input_fd(2, true) == 0 && wired_input_fd(2, false) == 8);

// ---- Control messages ----------------------------------------------------------------
// A service's channel carries its configuration line and a newline (only if
// its entry takes one), then its descriptor pair; or, to stop it, a lone
// newline (only if its entry takes a configuration) and the pair STOP_FD,
// STOP_FD.

// The pair as it travels: two 32-bit little-endian numbers, write first.
struct descriptor_pair {
    std::int32_t write_fd;
    std::int32_t read_fd;
};
static_assert(sizeof(descriptor_pair) == 8 && offsetof(descriptor_pair, read_fd) == 4);

// A write descriptor of this value tells a service to stop; the manager puts
// it in both halves, and the write half decides.
constexpr std::int32_t STOP_FD = 0xFFFF;
static_assert(STOP_FD == 65535 && STOP_FD > LAST_CHANNEL_FD);

// ---- The line stream -------------------------------------------------------------------
// Lines end with a newline; an empty line carries nothing; a line whose first
// byte is NUL ends the stream, and every stage ends by writing END_OF_STREAM.

constexpr char NEWLINE = '\n';

// A line buffer: at most LINE_LIMIT bytes of text and always room for the NUL
// after them. A longer line is a failed read.
constexpr std::size_t LINE_SIZE = 1024;
constexpr std::size_t LINE_LIMIT = LINE_SIZE - 1;
static_assert(LINE_LIMIT == 1023);

// The manager reads each answer of its dialogue into a buffer of ANSWER_SIZE
// bytes, so a configuration line holds at most CONFIG_LIMIT bytes: a longer
// one fails the manager's read.
constexpr std::size_t ANSWER_SIZE = 50;
constexpr std::size_t CONFIG_LIMIT = ANSWER_SIZE - 1;

constexpr std::array<char, 2> END_OF_STREAM{'\0', NEWLINE};
static_assert(END_OF_STREAM[0] == 0x00 && END_OF_STREAM[1] == 0x0A);

// The same two bytes, to append or compare as text.
constexpr std::string_view END_OF_STREAM_TEXT{END_OF_STREAM.data(), END_OF_STREAM.size()};

// ---- Other tools' compressed files ----------------------------------------------------
// decompress reads only what compress writes, but people feed it the files of
// the common compressors too. Their first bytes, a magic number, tell what
// they are, so that decompress and pipeline-host can say so in their words.

struct foreign_format {
    std::string_view magic;  // the file's first bytes
    const char* words;       // what a message calls it: "the input looks like <words>"
};

constexpr std::array<foreign_format, 4> FOREIGN_FORMATS{{
    {std::string_view("\x1f\x8b", 2), "a gzip file"},
    {std::string_view("\x28\xb5\x2f\xfd", 4), "a zstd file"},
    {std::string_view("\xfd" "7zXZ", 5), "an xz file"},
    {std::string_view("BZh", 3), "a bzip2 file"},
}};

// The bytes that decide: no magic number is longer.
constexpr std::size_t FOREIGN_MAGIC_SPAN = 5;

// The words for the format whose magic number `start` (the input's first
// bytes, FOREIGN_MAGIC_SPAN of them or all there are) begins with, or null.
constexpr const char* foreign_format_of(std::string_view start) noexcept {
    for (const foreign_format& f : FOREIGN_FORMATS) {
        if (start.starts_with(f.magic)) return f.words;
    }
    return nullptr;
}

constexpr bool span_holds_every_magic() noexcept {
    for (const foreign_format& f : FOREIGN_FORMATS) {
        if (f.magic.size() > FOREIGN_MAGIC_SPAN) return false;
    }
    return true;
}

static_assert(span_holds_every_magic());
static_assert(foreign_format_of(std::string_view("\x1f\x8b\x08\x00", 4)) != nullptr);

// ---- Where a compressed stream begins ---------------------------------------------------
// A stream that compress writes begins with a format line, which names its
// form, and streams may follow one another (the parts of one text, each
// compressed apart): decompress reads them as one text. A format line stands
// only there: every other line of such a stream holds two stand-in bytes and
// at least one more. So a file of streams can be cut where a stream begins by
// its lines alone. The older streams of one-line groups began with no format
// line; their lines, escaped, never take a format line's form.

// The format lines, without their newline: today's streams (zstd groups), and
// the deflate groups that compress wrote before.
constexpr std::string_view ZSTD_GROUPS_FORMAT_LINE{"\x0e" "3", 2};
constexpr std::string_view DEFLATE_GROUPS_FORMAT_LINE{"\x0e" "2", 2};

// Whether `line` (its bytes before its newline) is a format line: the first
// line of a compressed stream.
constexpr bool begins_compressed_stream(std::string_view line) noexcept {
    return line == ZSTD_GROUPS_FORMAT_LINE || line == DEFLATE_GROUPS_FORMAT_LINE;
}

static_assert(begins_compressed_stream("\x0e" "3") && !begins_compressed_stream("\x0e" "3x"));
static_assert(foreign_format_of(ZSTD_GROUPS_FORMAT_LINE) == nullptr);

// ---- Pipes -------------------------------------------------------------------------------
// The streams run through pipes of the platform's usual capacity, 64 KiB.
// The host layer and pipeline-host read and hold a stream's bytes in pieces
// of this size: one read takes all that a full pipe holds, and one write of
// what was held fits into an empty one.
constexpr std::size_t PIPE_CAPACITY = std::size_t{64} * 1024;

// ---- Settings from the launcher ------------------------------------------------------
// What only the launcher knows of a run, told to a program's host layer in
// one record, host_settings. Each field travels as one environment variable,
// NAME=value, and a field at its default is left out, so a program started
// without the launcher gets the record's defaults. A typed run sets only
// input_end, which changes nothing that a program reads or writes; a run
// with its stages on the command line sets the others for its stages. A
// value other than those a field takes is as if the variable were not there.

// The first descriptor above the arrangement 0 to LAST_CHANNEL_FD: the
// lowest at which the launcher may keep ends of its own in a program, since
// no program reads or writes there.
constexpr int FIRST_FREE_FD = LAST_CHANNEL_FD + 1;

// The highest descriptor a setting may name: the host's descriptor sets
// hold 1024.
constexpr int LAST_SETTING_FD = 1023;

// A descriptor field that names none.
constexpr int NO_FD = -1;

struct host_settings {
    // Descriptor 0 is this program's alone, so the host may read ahead there.
    bool own_input = false;
    // A descriptor, 1 to LAST_SETTING_FD but not 2: this program's output on
    // it has one reader, another stage or the launcher, that waits for whole
    // streams, so the host may hold it back while more input can be read
    // without waiting.
    int held_output = NO_FD;
    // This program's line input has one reader, itself, and no person waits
    // on it line by line, so it may take whole lines, and more, from what
    // the host has read ahead.
    bool bulk_input = false;
    // A descriptor, FIRST_FREE_FD to LAST_SETTING_FD: it reaches its end once
    // the manager has written every descriptor pair, so a stage's pause
    // after its wiring need last no longer.
    int wiring_done = NO_FD;
    // A descriptor, FIRST_FREE_FD to LAST_SETTING_FD: the writing end of a
    // pipe of the launcher's, on which the host tells what its reads of
    // descriptor 0 find, one byte each time that changes: INPUT_READ_MARK
    // for bytes, INPUT_ENDED_MARK for the end. The last byte there tells a
    // typed run whether its input ended (Ctrl-D) or a line was too long,
    // which the bytes left on a terminal cannot: a user may type on after
    // Ctrl-D. Adds one environment variable and these one-byte writes on
    // that descriptor, nothing on descriptors 0 to LAST_CHANNEL_FD. The
    // launcher makes that end non-blocking, and the host drops a byte that
    // finds the pipe full, so that the mark never holds a program up.
    int input_end = NO_FD;

    constexpr bool operator==(const host_settings&) const = default;
};

constexpr char INPUT_READ_MARK = 'r';   // a read of descriptor 0 gave bytes
constexpr char INPUT_ENDED_MARK = 'e';  // a read of descriptor 0 found its end

// How one field travels: a flag as "1", a descriptor as its decimal number
// from `lowest` to LAST_SETTING_FD, but never `refused`.
struct setting {
    const char* name;           // of its environment variable
    bool host_settings::*flag;  // the field, for a flag; else null
    int host_settings::*fd;     // the field, for a descriptor; else null
    int lowest = 0;
    int refused = NO_FD;
};

constexpr std::array<setting, 5> SETTINGS{{
    {"TUL_HOST_OWN_INPUT", &host_settings::own_input, nullptr},
    {"TUL_HOST_HOLD_OUTPUT", nullptr, &host_settings::held_output, STANDARD_OUTPUT, STANDARD_ERROR},
    {"TUL_HOST_BULK_INPUT", &host_settings::bulk_input, nullptr},
    {"TUL_HOST_WIRING_DONE", nullptr, &host_settings::wiring_done, FIRST_FREE_FD},
    {"TUL_HOST_INPUT_END", nullptr, &host_settings::input_end, FIRST_FREE_FD},
}};

// Whether descriptor `fd` is one that field `f` takes.
constexpr bool takes(const setting& f, int fd) noexcept {
    return fd >= f.lowest && fd <= LAST_SETTING_FD && fd != f.refused;
}

// The descriptor that `text` names, a decimal number and nothing else, if
// field `f` takes it; else NO_FD.
constexpr int descriptor_in(const setting& f, std::string_view text) noexcept {
    if (text.empty()) return NO_FD;
    int fd = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return NO_FD;
        // Past the highest, more digits cannot bring it back.
        if (fd <= LAST_SETTING_FD) fd = fd * 10 + (c - '0');
    }
    return takes(f, fd) ? fd : NO_FD;
}

// The record that the environment gives: `value(name)` is the value of the
// variable `name`, or null where it is not set.
template <typename Lookup>
constexpr host_settings settings_from(Lookup value) {
    host_settings s;
    for (const setting& f : SETTINGS) {
        const char* text = value(f.name);
        if (text == nullptr) continue;
        if (f.flag != nullptr) s.*f.flag = std::string_view(text) == "1";
        else s.*f.fd = descriptor_in(f, text);
    }
    return s;
}

// The environment entries that carry `s`, "NAME=value", in the order of
// SETTINGS; none for a field at its default or with a value it does not take.
constexpr std::vector<std::string> settings_text(const host_settings& s) {
    std::vector<std::string> entries;
    for (const setting& f : SETTINGS) {
        if (f.flag != nullptr && s.*f.flag) entries.push_back(std::string(f.name) + "=1");
        if (f.fd != nullptr && takes(f, s.*f.fd)) entries.push_back(std::string(f.name) + "=" + std::to_string(s.*f.fd));
    }
    return entries;
}

constexpr bool settings_are_distinct() noexcept {
    for (const setting& a : SETTINGS)
        for (const setting& b : SETTINGS)
            if (&a != &b && (std::string_view(a.name) == b.name || (a.flag != nullptr && a.flag == b.flag) ||
                             (a.fd != nullptr && a.fd == b.fd)))
                return false;
    for (const setting& f : SETTINGS)
        if ((f.flag == nullptr) == (f.fd == nullptr)) return false;
    return true;
}

static_assert(settings_are_distinct(), "each field travels once, under a name of its own");
static_assert(descriptor_in(SETTINGS[1], "1") == 1 && descriptor_in(SETTINGS[1], "2") == NO_FD);
static_assert(descriptor_in(SETTINGS[3], "12") == NO_FD && descriptor_in(SETTINGS[3], "13") == 13);
static_assert(descriptor_in(SETTINGS[3], "1023") == 1023 && descriptor_in(SETTINGS[3], "1024") == NO_FD);
static_assert(descriptor_in(SETTINGS[3], " 13") == NO_FD && descriptor_in(SETTINGS[3], "+13") == NO_FD);
static_assert(descriptor_in(SETTINGS[3], "00013") == 13 && descriptor_in(SETTINGS[3], "99999999999") == NO_FD);

// ---- Exit statuses -----------------------------------------------------------------------
// Which number a program ends with, and why. Numbers repeat across programs:
// a status is read together with the program that ended.

// The manager (`service`).
namespace manager_status {
constexpr int WIRED = 1;               // main returned after wiring every chosen stage
constexpr int INVALID_CHOICE = 3;      // an answer named no service; all five stopped first
constexpr int REPEATED_CHOICE = 4;     // a service chosen twice; all five stopped first
constexpr int NOTHING_CHOSEN = 5;      // the first answer ended the choice; all five stopped first
constexpr int CONFIG_READ_FAILED = 3;  // a configuration answer could not be read whole; nothing more sent
constexpr int POSITION_EMPTY = 5;      // a pipeline position held by no service (a guard)
}  // namespace manager_status

// Every stage, once it runs its line loop.
namespace stage_status {
constexpr int ENDED = 0;        // the end-of-stream line read, or told to stop
constexpr int READ_FAILED = 4;  // a line read failed: end of input, read error or an over-long line
}  // namespace stage_status

// compress, besides the stage statuses.
namespace compress_status {
constexpr int COMPRESSOR_FAILED = 6;  // the compressor refused to start or to compress
}  // namespace compress_status

// decompress, besides the stage statuses.
namespace decompress_status {
constexpr int BAD_INPUT = 6;  // the input was no whole compressed stream, or the decompressor failed to start
}  // namespace decompress_status

// The runtime library, in any program.
namespace runtime_status {
constexpr int TRANSMIT_FAILED = 3;  // a write failed in transmit_all
constexpr int RECEIVE_FAILED = 4;   // a read failed in receive_all
constexpr int RECEIVE_ENDED = 5;    // the input ended inside receive_all
}  // namespace runtime_status

// The allocator, in any program.
namespace allocator_status {
constexpr int CHECK_FAILED = 1;  // one of its checks failed
}  // namespace allocator_status

// A stage's own failures must not pass for an orderly end, nor for a failure
// of the runtime library beneath it.
static_assert(compress_status::COMPRESSOR_FAILED != stage_status::ENDED &&
              compress_status::COMPRESSOR_FAILED > runtime_status::RECEIVE_ENDED);
static_assert(decompress_status::BAD_INPUT != stage_status::ENDED &&
              decompress_status::BAD_INPUT > runtime_status::RECEIVE_ENDED);

}  // namespace tul::wire
