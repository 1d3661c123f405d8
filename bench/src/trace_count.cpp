// Counts the guest instructions of a traced run of alloc_bench between its
// marks bench_window_open and bench_window_close, by whose code they are.
// A native helper of the benchmark suite, not a 32-bit program.
//
//   qemu-i386-static -d in_asm,exec,nochain,strace -D LOG alloc_bench ...
//   trace_count SYMBOLS LOG            (LOG may be a named pipe)
//
// SYMBOLS is `nm -n --defined-only alloc_bench`. The emulator prints each
// translated block once ("IN:" and one line per instruction), each execution
// of a block ("Trace ... [cs/PC/flags/...]"), and each system call. A block
// is charged, with all its instructions, to the function its first
// instruction lies in:
//   host        the host's page calls, its own wrappers of the platform's
//               calls, and the C library's beneath them (tul::allocate,
//               tul::platform::map_pages, mmap, brk, ...)
//   driver      the benchmark's own loop
//   allocator   everything else: malloc, free and what they call
// The position-thunks the compiler calls to find globals go to whoever called
// them. Prints "allocator=N host=N driver=N syscalls=N" and a line per system
// call name. Ends with 1 when the trace never closed the window.
//
//   trace_count - LOG
//
// counts every instruction of the run instead, with no window and no owners,
// and prints "total=N".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trace_count {

enum class owner { allocator, host, driver, thunk, window_open, window_close };

struct symbol {
    std::uint32_t address;
    owner who;
};

bool has(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

owner owner_of(std::string_view name) {
    if (name == "bench_window_open") return owner::window_open;
    if (name == "bench_window_close") return owner::window_close;
    if (name.starts_with("__x86.get_pc_thunk")) return owner::thunk;
    if (has(name, "alloc_bench")) return owner::driver;
    for (std::string_view part : {"_ZN3tul8allocate", "_ZN3tul10deallocate", "_ZN3tul8platform", "mmap", "munmap",
                                  "brk", "syscall", "sysinfo", "errno", "madvise", "mprotect"})
        if (has(name, part)) return owner::host;
    return owner::allocator;
}

std::vector<symbol> read_symbols(const char* path) {
    std::ifstream in(path);
    std::vector<symbol> table;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        table.push_back({static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)), owner_of(name)});
    }
    std::sort(table.begin(), table.end(), [](const symbol& a, const symbol& b) { return a.address < b.address; });
    return table;
}

owner owner_at(const std::vector<symbol>& table, std::uint32_t pc) {
    auto it = std::upper_bound(table.begin(), table.end(), pc,
                               [](std::uint32_t p, const symbol& s) { return p < s.address; });
    return it == table.begin() ? owner::allocator : std::prev(it)->who;
}

// "0x0804a640:  8b 1c 24   movl ..." -> 0x0804a640
bool instruction_address(const std::string& line, std::uint32_t& address) {
    if (!line.starts_with("0x")) return false;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    address = static_cast<std::uint32_t>(std::stoul(line.substr(2, colon - 2), nullptr, 16));
    return true;
}

// "Trace 0: 0x7f.. [00000000/0804a640/104000b3/00000201] name" -> 0x0804a640
bool executed_block(const std::string& line, std::uint32_t& pc) {
    if (!line.starts_with("Trace ")) return false;
    const auto open = line.find('[');
    const auto slash = line.find('/', open);
    if (open == std::string::npos || slash == std::string::npos) return false;
    pc = static_cast<std::uint32_t>(std::stoul(line.substr(slash + 1, 8), nullptr, 16));
    return true;
}

// "16414 mmap2(NULL,...) = 0x3fff2000" -> "mmap2"
bool system_call(const std::string& line, std::string& name) {
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0 || i >= line.size() || line[i] != ' ') return false;
    const auto paren = line.find('(', i + 1);
    if (paren == std::string::npos) return false;
    name = line.substr(i + 1, paren - i - 1);
    return !name.empty() && name.find(' ') == std::string::npos;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: trace_count SYMBOLS LOG\n";
        return 2;
    }
    const bool whole_run = std::string_view(argv[1]) == "-";
    const std::vector<symbol> table = whole_run ? std::vector<symbol>{} : read_symbols(argv[1]);
    std::ifstream trace(argv[2]);
    std::uint64_t total = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> block_size;  // first instruction -> instructions
    std::map<std::string, std::uint64_t> calls;
    std::uint64_t count[3] = {};  // allocator, host, driver
    enum class phase { before, inside, after } where = phase::before;
    owner last = owner::driver;
    std::uint32_t block_start = 0, block_length = 0;
    bool in_block = false;

    for (std::string line; std::getline(trace, line);) {
        std::uint32_t address = 0;
        std::string name;
        if (line.starts_with("IN:")) {
            in_block = true;
            block_length = 0;
        } else if (in_block && instruction_address(line, address)) {
            if (block_length++ == 0) block_start = address;
        } else if (in_block && line.empty()) {
            in_block = false;
            if (block_length > 0) block_size[block_start] = block_length;
        } else if (executed_block(line, address)) {
            if (whole_run) {
                const auto size = block_size.find(address);
                total += size == block_size.end() ? 1 : size->second;
                continue;
            }
            owner who = owner_at(table, address);
            if (who == owner::window_open) where = phase::inside;
            if (who == owner::window_close) where = phase::after;
            if (where != phase::inside || who == owner::window_open) continue;
            if (who == owner::thunk) who = last;
            last = who;
            const auto size = block_size.find(address);
            count[static_cast<int>(who)] += size == block_size.end() ? 1 : size->second;
        } else if (system_call(line, name)) {
            if (where == phase::inside) ++calls[name];
        }
    }
    if (whole_run) {
        std::cout << "total=" << total << "\n";
        return 0;
    }
    std::uint64_t total_calls = 0;
    for (const auto& [name, n] : calls) total_calls += n;
    std::cout << "allocator=" << count[0] << " host=" << count[1] << " driver=" << count[2]
              << " syscalls=" << total_calls << "\n";
    for (const auto& [name, n] : calls) std::cout << "call " << name << "=" << n << "\n";
    return where == phase::after ? 0 : 1;
}

}  // namespace trace_count

int main(int argc, char** argv) { return trace_count::main(argc, argv); }
