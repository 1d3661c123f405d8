#include "runtime_check.h"

#include "system.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

// A program is read whole, up to this size: its dynamic section may lie
// after its code. This is done only once a start has failed.
constexpr std::size_t READ_LIMIT = std::size_t{64} << 20;

// Where this machine's 32-bit libraries lie, multilib ones first.
constexpr std::array<const char*, 6> LIBRARY_DIRS{"/lib32", "/usr/lib32", "/lib/i386-linux-gnu",
                                                  "/usr/lib/i386-linux-gnu", "/lib", "/usr/lib"};

struct holder {
    std::string_view file;
    std::string_view package;
};

// The packages of a 64-bit Debian machine that hold the 32-bit runtime files
// the programs are built against.
constexpr std::array<holder, 6> HOLDERS{{
    {"ld-linux.so.2", "libc6-i386"},
    {"libc.so.6", "libc6-i386"},
    {"libm.so.6", "libc6-i386"},
    {"libz.so.1", "lib32z1"},
    {"libstdc++.so.6", "lib32stdc++6"},
    {"libgcc_s.so.1", "lib32gcc-s1"},
}};

struct runtime_needs {
    std::string interpreter;             // "" for a static program
    std::vector<std::string> libraries;  // its NEEDED entries, in order
};

template <typename T>
std::optional<T> read_at(std::string_view bytes, std::size_t offset) {
    // Subtracting from the size, once offset is known to lie within it, avoids the wrap that
    // offset + sizeof(T) could have with an offset taken from a damaged file.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // Copied, not cast: the bytes at offset need not be aligned for T.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The NUL-ended string at `offset`, or "" past the bytes read.
std::string string_at(std::string_view bytes, std::size_t offset) {
    std::size_t end = offset;
    while (end < bytes.size() && bytes[end] != '\0') ++end;
    return offset < end ? std::string(bytes.substr(offset, end - offset)) : "";
}

std::vector<Elf32_Phdr> program_headers(std::string_view bytes, const Elf32_Ehdr& h) {
    std::vector<Elf32_Phdr> headers;
    for (std::size_t i = 0; i < h.e_phnum; ++i)
        if (auto p = read_at<Elf32_Phdr>(bytes, h.e_phoff + i * h.e_phentsize)) headers.push_back(*p);
    return headers;
}

// The file offset of address `address`, through the loaded segment that
// holds it.
std::optional<std::size_t> offset_of(const std::vector<Elf32_Phdr>& headers, Elf32_Addr address) {
    for (const Elf32_Phdr& p : headers)
        if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz)
            return p.p_offset + (address - p.p_vaddr);
    return std::nullopt;
}

std::vector<std::string> needed_libraries(std::string_view bytes, const std::vector<Elf32_Phdr>& headers) {
    std::vector<std::size_t> names;  // offsets in the string table
    std::optional<std::size_t> strings;
    for (const Elf32_Phdr& p : headers) {
        if (p.p_type != PT_DYNAMIC) continue;
        for (std::size_t at = p.p_offset; at + sizeof(Elf32_Dyn) <= p.p_offset + p.p_filesz; at += sizeof(Elf32_Dyn)) {
            const auto d = read_at<Elf32_Dyn>(bytes, at);
            if (!d || d->d_tag == DT_NULL) break;
            if (d->d_tag == DT_NEEDED) names.push_back(d->d_un.d_val);
            if (d->d_tag == DT_STRTAB) strings = offset_of(headers, d->d_un.d_ptr);
        }
    }
    std::vector<std::string> libraries;
    if (strings)
        for (std::size_t name : names) libraries.push_back(string_at(bytes, *strings + name));
    return libraries;
}

// The needs of a 32-bit x86 program; nothing for any other file.
std::optional<runtime_needs> needs_of(const std::string& path) {
    std::string bytes;
    if (sys::read_file_start(path, READ_LIMIT, bytes) != 0) return std::nullopt;
    const auto h = read_at<Elf32_Ehdr>(bytes, 0);
    if (!h || std::memcmp(h->e_ident, ELFMAG, SELFMAG) != 0 || h->e_ident[EI_CLASS] != ELFCLASS32 ||
        h->e_machine != EM_386)
        return std::nullopt;
    const std::vector<Elf32_Phdr> headers = program_headers(bytes, *h);
    runtime_needs needs;
    for (const Elf32_Phdr& p : headers)
        if (p.p_type == PT_INTERP) needs.interpreter = string_at(bytes, p.p_offset);
    needs.libraries = needed_libraries(bytes, headers);
    return needs;
}

std::string package_of(std::string_view file) {
    for (const holder& h : HOLDERS)
        if (h.file == file) return "install " + std::string(h.package);
    return "install the 32-bit package that holds it";
}

bool found_32_bit(const std::string& library) {
    for (const char* dir : LIBRARY_DIRS)
        if (sys::exists(std::string(dir) + "/" + library)) return true;
    return false;
}

// Without a slash, rfind gives npos, npos + 1 is 0, and the whole path is returned.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string exec_failure_cause(const std::string& path, int error) {
    if (error != ENOEXEC && error != ENOENT) return "";
    const std::optional<runtime_needs> needs = needs_of(path);
    if (!needs) return error == ENOEXEC ? "it is not a 32-bit x86 program" : "";
    if (error == ENOEXEC)
        return "this kernel does not run 32-bit programs; install the user-mode emulation " +
               std::string(EMULATION_PACKAGE) + " and register it for 32-bit x86 programs (binfmt_misc), or " +
               "use a kernel built with 32-bit support";
    if (needs->interpreter.empty() || sys::exists(needs->interpreter)) return "";
    return "the 32-bit runtime loader " + needs->interpreter + " is missing; " +
           package_of(base_name(needs->interpreter));
}

std::string loader_failure_cause(const std::string& path) {
    if (const std::optional<runtime_needs> needs = needs_of(path))
        for (const std::string& library : needs->libraries)
            if (!found_32_bit(library))
                return "the 32-bit library " + library + " that it needs is missing; " + package_of(library);
    return "the runtime loader could not load a 32-bit library that it needs (its message above says which)";
}

}  // namespace launcher
