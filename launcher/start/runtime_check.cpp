#include "start/runtime_check.h"

#include "runtime_holders.h"
#include "platform/files.h"
#include "platform/system.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <elf.h>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {
namespace {

// Where this machine's 32-bit libraries lie, multilib ones first.
constexpr std::array<const char*, 6> LIBRARY_DIRS{"/lib32", "/usr/lib32", "/lib/i386-linux-gnu",
                                                  "/usr/lib/i386-linux-gnu", "/lib", "/usr/lib"};

// The loader takes at most one page of program headers.
constexpr std::size_t PROGRAM_HEADERS_LIMIT = 4096;
// A string table larger than this is not read.
constexpr std::size_t STRING_TABLE_LIMIT = std::size_t{1} << 16;

struct runtime_needs {
    std::string interpreter;             // "" for a static program
    std::vector<std::string> libraries;  // its NEEDED entries, in order
};

// A program's headers, or why it is none that the loader takes.
struct reading {
    std::optional<runtime_needs> needs;
    std::string problem;
};

template <typename T>
std::optional<T> read_at(std::string_view bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The NUL-ended string at `offset`, or "" where none ends inside `bytes`.
std::string string_at(std::string_view bytes, std::size_t offset) {
    if (offset >= bytes.size()) return "";
    const std::size_t end = bytes.find('\0', offset);
    return end == std::string_view::npos ? "" : std::string(bytes.substr(offset, end - offset));
}

// The bytes of `fd` from `offset`, at most `count`; fewer at the file's end.
std::string piece(int fd, std::uint64_t offset, std::size_t count) {
    std::string bytes;
    if (sys::read_at(fd, offset, count, bytes) != 0) bytes.clear();
    return bytes;
}

bool is_32_bit_x86(const Elf32_Ehdr& h) {
    return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS32 &&
           h.e_ident[EI_DATA] == ELFDATA2LSB && h.e_machine == EM_386;
}

// The checks of the loader before it maps anything.
bool loadable(const Elf32_Ehdr& h) {
    const std::size_t headers = std::size_t{h.e_phnum} * sizeof(Elf32_Phdr);
    return (h.e_type == ET_EXEC || h.e_type == ET_DYN) && h.e_phentsize == sizeof(Elf32_Phdr) && headers > 0 &&
           headers <= PROGRAM_HEADERS_LIMIT;
}

std::vector<Elf32_Phdr> program_headers(int fd, const Elf32_Ehdr& h) {
    const std::string bytes = piece(fd, h.e_phoff, std::size_t{h.e_phnum} * sizeof(Elf32_Phdr));
    std::vector<Elf32_Phdr> headers;
    for (std::size_t at = 0; at + sizeof(Elf32_Phdr) <= bytes.size(); at += sizeof(Elf32_Phdr))
        headers.push_back(*read_at<Elf32_Phdr>(bytes, at));
    return headers;
}

// The file offset of address `address`, through the loaded segment that
// holds it.
std::optional<std::uint64_t> offset_of(const std::vector<Elf32_Phdr>& headers, Elf32_Addr address) {
    for (const Elf32_Phdr& p : headers)
        if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz)
            return std::uint64_t{p.p_offset} + (address - p.p_vaddr);
    return std::nullopt;
}

std::vector<std::string> needed_libraries(int fd, const std::vector<Elf32_Phdr>& headers) {
    std::vector<Elf32_Word> names;  // offsets in the string table
    std::optional<std::uint64_t> strings;
    std::size_t strings_size = 0;
    for (const Elf32_Phdr& p : headers) {
        if (p.p_type != PT_DYNAMIC) continue;
        const std::string dynamic = piece(fd, p.p_offset, p.p_filesz);
        for (std::size_t at = 0; at + sizeof(Elf32_Dyn) <= dynamic.size(); at += sizeof(Elf32_Dyn)) {
            const Elf32_Dyn d = *read_at<Elf32_Dyn>(dynamic, at);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
            if (d.d_tag == DT_STRTAB) strings = offset_of(headers, d.d_un.d_ptr);
            if (d.d_tag == DT_STRSZ) strings_size = d.d_un.d_val;
        }
    }
    std::vector<std::string> libraries;
    if (!strings) return libraries;
    const std::string table = piece(fd, *strings, std::min(strings_size, STRING_TABLE_LIMIT));
    for (Elf32_Word name : names) libraries.push_back(string_at(table, name));
    return libraries;
}

std::optional<Elf32_Ehdr> elf_header(int fd) { return read_at<Elf32_Ehdr>(piece(fd, 0, sizeof(Elf32_Ehdr)), 0); }

constexpr const char* DAMAGED = "its headers are damaged, so it cannot be loaded";

reading needs_of(int fd) {
    const std::optional<Elf32_Ehdr> h = elf_header(fd);
    if (!h || !is_32_bit_x86(*h)) return {std::nullopt, "it is not a 32-bit x86 program"};
    if (!loadable(*h)) return {std::nullopt, DAMAGED};
    const std::vector<Elf32_Phdr> headers = program_headers(fd, *h);
    if (headers.size() != h->e_phnum) return {std::nullopt, DAMAGED};
    runtime_needs needs;
    for (const Elf32_Phdr& p : headers) {
        if (p.p_type != PT_INTERP) continue;
        const std::string path = piece(fd, p.p_offset, p.p_filesz < PATH_MAX ? p.p_filesz : PATH_MAX);
        if (path.size() < 2 || path.size() != p.p_filesz || path.back() != '\0') return {std::nullopt, DAMAGED};
        needs.interpreter = path.substr(0, path.size() - 1);
    }
    needs.libraries = needed_libraries(fd, headers);
    return {needs, ""};
}

reading needs_of(const std::string& path) {
    int fd = -1;
    if (int e = sys::open_for_reading(path, fd)) return {std::nullopt, std::strerror(e)};
    reading r = needs_of(fd);
    sys::close_fd(fd);
    return r;
}

// Whether `path` holds a 32-bit x86 ELF file (following links).
bool holds_32_bit_x86(const std::string& path) {
    int fd = -1;
    if (sys::open_for_reading(path, fd) != 0) return false;
    const std::optional<Elf32_Ehdr> h = elf_header(fd);
    sys::close_fd(fd);
    return h && is_32_bit_x86(*h);
}

std::string package_of(std::string_view file) {
    for (const runtime_holder& h : RUNTIME_HOLDERS)
        if (h.file == file) return "install " + std::string(h.package);
    return "install the 32-bit package that holds it";
}

bool found_32_bit(const std::string& library) {
    for (const char* dir : LIBRARY_DIRS)
        if (holds_32_bit_x86(std::string(dir) + "/" + library)) return true;
    return false;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string missing_library(const runtime_needs& needs) {
    for (const std::string& library : needs.libraries)
        if (!found_32_bit(library))
            return "the 32-bit library " + library + " that it needs is missing; " + package_of(library);
    return "";
}

}  // namespace

start_problem check_program(const std::string& path) {
    if (int e = check_executable(path)) return {.words = std::strerror(e), .missing = e == ENOENT};
    const reading r = needs_of(path);
    if (!r.needs) return {.words = r.problem};
    const std::string& loader = r.needs->interpreter;
    if (!loader.empty() && !holds_32_bit_x86(loader))
        return {.words = "the 32-bit runtime loader " + loader + " is missing; " + package_of(base_name(loader)),
                .runtime = true};
    std::string missing = missing_library(*r.needs);
    const bool runtime = !missing.empty();
    return {.words = std::move(missing), .runtime = runtime};
}

std::string loader_failure_cause(const std::string& path) {
    const reading r = needs_of(path);
    std::string missing = r.needs ? missing_library(*r.needs) : "";
    if (!missing.empty()) return missing;
    return "the runtime loader could not load a 32-bit library that it needs (its message above says which)";
}

}  // namespace launcher
