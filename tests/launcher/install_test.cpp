// What `cmake --install` puts in place: pipeline-host alone on the PATH, the
// six programs in a folder of their own where the installed copy finds them,
// its manual page, its bash completion and the trace format; and the Debian
// package of the same, stripped, with the packages it depends on and the
// files Debian asks of every package, which passes lintian. And the machine
// that scripts/setup prepares holds what the programs load, and
// scripts/emulated emulates the 32-bit programs of its command alone.
#include "host_run.h"
#include "probe_dir.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace host_test;
using support::shell_output;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `argv` with no input; its descriptors 1 and 2 go to `output`.
int run(const std::vector<std::string>& argv, const fs::path& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(output.c_str(), "w", stdout)) ::_exit(126);
        ::dup2(1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class install_dir {
public:
    install_dir() {
        std::string templ = (fs::temp_directory_path() / "pipeline-host-install-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~install_dir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool has_command(const std::string& name) { return std::system(("command -v " + name + " >/dev/null").c_str()) == 0; }

const std::vector<std::string> PROGRAMS = {"service", "contains", "word-count", "lacks", "compress", "decompress"};

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The ELF class and machine of the file at `path`: "64 62" for an x86-64
// program, "32 3" for a 32-bit x86 one; "" for a file that is no ELF file.
std::string elf_kind(const fs::path& path) {
    const std::string head = read_file(path).substr(0, 20);
    if (head.size() < 20 || !head.starts_with("\x7f" "ELF")) return "";
    const int width = head[4] == 2 ? 64 : 32;
    return std::to_string(width) + " " + std::to_string(static_cast<unsigned char>(head[18]));
}

// Whether the 64-bit ELF file at `path` names a runtime loader: a program
// header of type PT_INTERP.
bool names_a_loader(const fs::path& path) {
    constexpr std::uint32_t PT_INTERP = 3;
    const std::string file = read_file(path);
    const auto number = [&file](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(file.at(at + i));
        return value;
    };
    const std::uint64_t first = number(0x20, 8), size = number(0x36, 2), count = number(0x38, 2);
    for (std::uint64_t i = 0; i < count; ++i)
        if (number(first + i * size, 4) == PT_INTERP) return true;
    return false;
}

// pipeline-host runs on every x86-64 kernel and speaks there, whatever the
// machine lacks: a program of the machine that needs no runtime loader (the
// sanitizers' build links their shared run-time libraries). The six are the
// system's 32-bit programs.
TEST(Install, PipelineHostIsAStaticProgramOfTheMachineAndTheSixAre32BitX86Programs) {
    const fs::path host = fs::path(BUILD_DIR) / "bin" / "pipeline-host";
    ASSERT_EQ(elf_kind(host), "64 62");
    EXPECT_EQ(names_a_loader(host), TUL_SANITIZER_BUILD != 0);
    for (const std::string& name : PROGRAMS) EXPECT_EQ(elf_kind(fs::path(BUILD_DIR) / "bin" / name), "32 3") << name;
}

TEST(Install, PutsPipelineHostAloneOnThePathItsProgramsInAFolderOfTheirOwnAndItsPages) {
    const install_dir prefix;
    ASSERT_FALSE(prefix.path().empty());
    const fs::path log = prefix.path() / "install.log";
    ASSERT_EQ(run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", (prefix.path() / "usr").string()}, log), 0)
        << read_file(log);

    const fs::path usr = prefix.path() / "usr";
    EXPECT_EQ(names_in(usr / "bin"), std::set<std::string>{"pipeline-host"});
    EXPECT_EQ(::access((usr / "bin" / "pipeline-host").c_str(), X_OK), 0);
    const fs::path programs = usr / "libexec" / "pipeline-host";
    EXPECT_EQ(names_in(programs), std::set<std::string>(PROGRAMS.begin(), PROGRAMS.end()));
    for (const std::string& name : PROGRAMS) EXPECT_EQ(::access((programs / name).c_str(), X_OK), 0) << name;
    EXPECT_EQ(shell_output("gzip -dc '" + (usr / "share" / "man" / "man1" / "pipeline-host.1.gz").string() + "'"),
              read_file(MANUAL_PAGE));
    // The completion as the build made it, with the build's list of functions.
    EXPECT_EQ(read_file(usr / "share" / "bash-completion" / "completions" / "pipeline-host"), read_file(COMPLETION));
    // The file the manual page points to for the trace; what only the
    // Debian package needs (its copyright, changelog, lintian's override)
    // stays out of a plain install.
    EXPECT_EQ(names_in(usr / "share" / "doc" / "pipeline-host"), std::set<std::string>{"trace-format.md"});
    EXPECT_EQ(read_file(usr / "share" / "doc" / "pipeline-host" / "trace-format.md"), read_file(TRACE_FORMAT));
    EXPECT_FALSE(fs::exists(usr / "share" / "lintian"));

    // The installed copy, started from elsewhere (this test's directory),
    // finds its programs: a whole (short) dialogue, and a filter run.
    host_run r;
    r.path = (usr / "bin" / "pipeline-host").string();
    r.args = {"--report"};
    r.input = "9\n";
    const host_outcome o = run_host(r);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.out.find("Invalid function! 57\n"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("decompress: exit status 0\n"), std::string::npos) << o.err;

    r.args = {"contains foo", "lacks bar"};
    r.input = "foo one\nfoo bar\ntwo\nxfoo\n";
    const host_outcome f = run_host(r);
    ASSERT_FALSE(f.timed_out) << f.err;
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "foo one\nxfoo\n");
}

// What bash offers for each word: the options, and for a STAGE the five
// functions, 'contains ' and 'lacks ' with their space escaped (or as they
// are inside a quote), none that is already named; after a redirection and
// after --trace, file names. Alone, and with bash-completion's helpers
// loaded, as a user's bash has them.
TEST(Install, CompletionOffersTheOptionsTheFunctionNamesAndFilesAfterARedirection) {
    if (!has_command("bash")) GTEST_SKIP() << "bash is not installed";
    const install_dir scratch;
    for (const char* name : {"in.txt", "notes.log"}) std::ofstream(scratch.path() / name) << "x\n";
    const fs::path script = scratch.path() / "offers.bash";
    // offer WORD...: what the completion gives for the last word, as bash
    // calls it: the command's name, the word, the word before it, and the
    // line as typed.
    std::ofstream(script) << "cd '" << scratch.path().string() << "'\n"
                          << "[ -z \"$1\" ] || source \"$1\"\n"
                          << "source '" << COMPLETION << "'\n" << R"(complete -p pipeline-host
offer() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    local word=${COMP_WORDS[COMP_CWORD]}
    _pipeline_host pipeline-host "${word#[\'\"]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '[%s]' "${COMPREPLY[@]}"
    echo
}
offer pipeline-host ''
offer pipeline-host --p
offer pipeline-host 'contains\ a' ''
offer pipeline-host "'c"
offer pipeline-host compress '<' i
offer pipeline-host 'lacks\ x' '2' '>' no
offer pipeline-host decompress '>>' o
offer pipeline-host --trace n
)";
    const std::vector<std::string> expected = {
        "complete -F _pipeline_host pipeline-host",
        "[contains\\ ][word-count][lacks\\ ][compress][decompress]",
        "[--progress]",
        "[word-count][lacks\\ ][compress][decompress]",
        "[contains ][compress]",
        "[in.txt]",
        "[notes.log]",
        "[offers.bash]",
        "[notes.log]",
    };
    const std::string bash = "bash --norc --noprofile " + script.string();
    EXPECT_EQ(lines_of(shell_output(bash + " 2>&1")), expected) << "without bash-completion";
    const std::string helpers = "/usr/share/bash-completion/bash_completion";
    if (!fs::exists(helpers)) GTEST_SKIP() << "bash-completion is not installed (scripts/setup installs it)";
    EXPECT_EQ(lines_of(shell_output(bash + " " + helpers + " 2>&1")), expected) << "with bash-completion";
}

namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string field_of(const fs::path& deb, const std::string& field) {
    return trimmed(shell_output("dpkg-deb -f '" + deb.string() + "' " + field));
}

// The file names that the ELF file `path` needs at run time: its
// interpreter's and its NEEDED libraries'.
std::vector<std::string> runtime_needs(const fs::path& path) {
    std::vector<std::string> names;
    const std::regex interpreter(R"(Requesting program interpreter: .*/([^/\]]+)\])");
    const std::regex needed(R"(\(NEEDED\).*\[([^\]]+)\])");
    for (const std::string& line : lines_of(shell_output("readelf -lWd '" + path.string() + "'"))) {
        std::smatch m;
        if (std::regex_search(line, m, interpreter) || std::regex_search(line, m, needed)) names.push_back(m[1]);
    }
    return names;
}

// Whether one of `packages` holds a file named `name`.
bool held_by_one_of(const std::vector<std::string>& packages, const std::string& name) {
    for (const std::string& package : packages)
        for (const std::string& file : lines_of(shell_output("dpkg-query -L '" + package + "'")))
            if (file.ends_with("/" + name)) return true;
    return false;
}

// Whether the ELF file at `path` still has its symbol table: strip removes
// it with the debugging sections.
bool has_symbol_table(const fs::path& path) {
    return shell_output("readelf -SW '" + path.string() + "'").find(" .symtab ") != std::string::npos;
}

std::vector<std::string> package_names(const std::string& depends) {
    std::vector<std::string> names;
    std::istringstream in(depends);
    for (std::string item; std::getline(in, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        names.push_back(item.substr(0, item.find(' ')));
    }
    return names;
}

}  // namespace

// `cpack -G DEB` from the build tree: a package of this machine's
// architecture holding what `cmake --install` puts under /usr, the programs
// stripped, and the files Debian asks of every package; whose Depends name,
// for every file the programs need at run time, a package of this
// architecture that holds it; which recommends the emulation and suggests
// what makes bash take the completion; and in which lintian finds no error
// and no warning. (Of its informational tags three remain: the compiler's
// .comment section, which the plain strip of an install keeps; and in the
// six programs no -z now and no fortified calls, as they are built with the
// project's flags, not Debian's hardening ones. The statically linked
// pipeline-host is on purpose, as the package's override says.)
TEST(Package, HoldsTheInstalledFilesStrippedDependsOnWhatTheProgramsNeedAndPassesLintian) {
    if (!fs::exists(CPACK_COMMAND) || !has_command("dpkg-deb") || !has_command("dpkg-query"))
        GTEST_SKIP() << "cpack or dpkg-deb is not installed";
    const std::string config = std::string(BUILD_DIR) + "/CPackConfig.cmake";
    if (!fs::exists(config)) GTEST_SKIP() << "this build makes no package (the sanitizer build)";
    const install_dir scratch;
    const fs::path log = scratch.path() / "cpack.log";
    ASSERT_EQ(run({CPACK_COMMAND, "-G", "DEB", "--config", config, "-B", scratch.path().string()}, log), 0)
        << read_file(log);
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << read_file(log);

    const std::string arch = trimmed(shell_output("dpkg --print-architecture"));
    EXPECT_EQ(field_of(deb, "Package"), "pipeline-host");
    EXPECT_EQ(field_of(deb, "Architecture"), arch);
    EXPECT_EQ(field_of(deb, "Recommends"), "qemu-user-static");
    EXPECT_EQ(field_of(deb, "Suggests"), "bash-completion");

    std::set<std::string> files;
    for (const std::string& line : lines_of(shell_output("dpkg-deb -c '" + deb.string() + "'")))
        if (line.starts_with("-")) files.insert(line.substr(line.rfind(' ') + 1));
    std::set<std::string> expected{"./usr/bin/pipeline-host",
                                   "./usr/share/man/man1/pipeline-host.1.gz",
                                   "./usr/share/bash-completion/completions/pipeline-host",
                                   "./usr/share/doc/pipeline-host/trace-format.md",
                                   "./usr/share/doc/pipeline-host/copyright",
                                   "./usr/share/doc/pipeline-host/changelog.gz",
                                   "./usr/share/lintian/overrides/pipeline-host"};
    for (const std::string& name : PROGRAMS) expected.insert("./usr/libexec/pipeline-host/" + name);
    EXPECT_EQ(files, expected);

    const std::vector<std::string> depends = package_names(field_of(deb, "Depends"));
    for (const std::string& package : depends)
        EXPECT_EQ(trimmed(shell_output("dpkg-query -W -f '${Architecture}' '" + package + "'")), arch) << package;
    const fs::path unpacked = scratch.path() / "root";
    ASSERT_EQ(std::system(("dpkg-deb -x '" + deb.string() + "' '" + unpacked.string() + "'").c_str()), 0);
    std::vector<fs::path> programs{unpacked / "usr" / "bin" / "pipeline-host"};
    for (const std::string& name : PROGRAMS) programs.push_back(unpacked / "usr" / "libexec" / "pipeline-host" / name);
    for (const fs::path& program : programs) {
        EXPECT_FALSE(has_symbol_table(program)) << program.filename();
        for (const std::string& need : runtime_needs(program))
            EXPECT_TRUE(held_by_one_of(depends, need)) << program.filename() << " needs " << need;
    }
    const fs::path changelog = unpacked / "usr" / "share" / "doc" / "pipeline-host" / "changelog.gz";
    EXPECT_TRUE(shell_output("gzip -dc '" + changelog.string() + "'")
                    .starts_with("pipeline-host (" + field_of(deb, "Version") + ") "));

    if (!has_command("lintian")) GTEST_SKIP() << "lintian is not installed: the package's rules were not checked";
    const fs::path findings = scratch.path() / "lintian.log";
    EXPECT_EQ(run({"lintian", "--fail-on", "error,warning", deb.string()}, findings), 0) << read_file(findings);
}

// The programs bring their own runtime library: at run time they load the C
// library and zlib and nothing more. (One construct that needs the C++
// run-time library would load it into every program, a megabyte each, and
// add a package to Depends.)
TEST(Install, TheProgramsLoadNoLibraryButTheCLibraryAndZlib) {
    if (TUL_SANITIZER_BUILD) GTEST_SKIP() << "the sanitizer build loads the sanitizers' libraries";
    if (!has_command("readelf")) GTEST_SKIP() << "readelf is not installed";
    const std::set<std::string> allowed{"ld-linux.so.2", "libc.so.6", "libz.so.1"};
    for (const std::string& name : PROGRAMS)
        for (const std::string& need : runtime_needs(fs::path(BUILD_DIR) / "bin" / name))
            EXPECT_TRUE(allowed.contains(need)) << name << " needs " << need;
}

// scripts/setup installs the package of every 32-bit runtime file that the
// programs can need, as the build's list gives them (the toolchain it
// installs brings them too, but only as its own dependencies).
TEST(Setup, InstallsEveryPackageThatHoldsARuntimeFileOfTheBuildsList) {
    const std::vector<std::string> installed = lines_of(shell_output(std::string(SETUP) + " --list"));
    std::istringstream holders(RUNTIME_HOLDERS);
    for (std::string holder; holders >> holder;) {
        const std::string package = holder.substr(holder.find('=') + 1);
        EXPECT_NE(std::find(installed.begin(), installed.end(), package), installed.end()) << holder;
    }
}

namespace {

// The lines of this process's /proc/self/mountinfo that mount a binfmt_misc.
std::vector<std::string> binfmt_misc_mounts() {
    std::vector<std::string> mounts;
    for (const std::string& line : lines_of(read_file("/proc/self/mountinfo")))
        if (line.find(" - binfmt_misc ") != std::string::npos) mounts.push_back(line);
    return mounts;
}

// The process whose command name is the file name of `path` and whose
// arguments hold `path`: the program at `path`, whether the kernel loaded it
// or an emulator that binfmt_misc handed it to. 0 if there is none.
pid_t process_running(const fs::path& path) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (lines_of(read_file(entry.path() / "comm")) != std::vector<std::string>{path.filename().string()}) continue;
        std::ifstream in(entry.path() / "cmdline");
        for (std::string arg; std::getline(in, arg, '\0');)
            if (arg == path.string()) return std::stoi(pid);
    }
    return 0;
}

// The name of the file that the program at `path` runs as, as the kernel
// sees it: the emulator's where binfmt_misc handed the program to it.
std::string running_file(const fs::path& path) {
    std::error_code ignored;
    return fs::read_symlink("/proc/" + std::to_string(process_running(path)) + "/exe", ignored).filename().string();
}

// A run of the probe `name` of `d`, whose plan reads descriptor 0 to its
// end: the input ends only once the probe has started and `meanwhile` has
// been called.
host_run while_running(const probe_dir& d, const std::string& name, const std::function<void()>& meanwhile) {
    host_run r;
    r.path = d.path() + "/" + name;
    r.rest = "a line\n";
    r.rest_when = [&d, name, meanwhile](pid_t) {
        if (!d.ran(name)) return false;
        meanwhile();
        return true;
    };
    return r;
}

}  // namespace

// Where a user namespace may have a binfmt_misc of its own, scripts/emulated
// makes its entry there: the command's 32-bit programs run through the
// emulator, while one started outside meanwhile runs as the kernel runs it,
// no entry or mount shows outside, during the run or after, and the
// script's status is the command's.
TEST(Emulated, EmulatesTheCommandsProgramsAndNoneOutside) {
    if (std::system((std::string(EMULATED) + " --already").c_str()) == 0)
        GTEST_SKIP() << "32-bit programs run emulated here already";
    if (!has_command("qemu-i386-static")) GTEST_SKIP() << "qemu-i386-static is not installed";
    if (std::system("unshare --user --map-root-user --mount sh -c "
                    "'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null") != 0)
        GTEST_SKIP() << "no user namespace has a binfmt_misc of its own here, and the script's entry would be the "
                        "whole machine's";
    // Looked at first: on some machines a look there mounts binfmt_misc.
    const fs::path entry = "/proc/sys/fs/binfmt_misc/tul-emulated-i386";
    ASSERT_FALSE(fs::exists(entry)) << "left by a run that was killed?";
    const std::vector<std::string> mounts = binfmt_misc_mounts();

    const probe_dir d;
    d.plan("contains", "ready\nuntileof 0\nexit 7\n");
    d.plan("lacks", "ready\nuntileof 0\n");
    const fs::path inside = d.path() + "/contains", outside = d.path() + "/lacks";
    std::string inside_file, outside_file;
    bool entry_meanwhile = true;
    std::vector<std::string> mounts_meanwhile;
    const host_run outside_run = while_running(d, "lacks", [&] { outside_file = running_file(outside); });
    host_run emulated = while_running(d, "contains", [&] {
        inside_file = running_file(inside);
        run_host(outside_run);
        entry_meanwhile = fs::exists(entry);
        mounts_meanwhile = binfmt_misc_mounts();
    });
    emulated.path = EMULATED;
    emulated.args = {inside.string()};
    const host_outcome o = run_host(emulated);
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 7) << o.out << o.err;
    EXPECT_EQ(d.read("contains", ".got"), "a line\nEOF\n");
    EXPECT_EQ(inside_file, "qemu-i386-static") << o.out;
    EXPECT_EQ(outside_file, "lacks");
    EXPECT_FALSE(entry_meanwhile);
    EXPECT_EQ(mounts_meanwhile, mounts);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(binfmt_misc_mounts(), mounts);
}

// groff is where man pages are checked; a machine without it has no man to
// read the page with either.
TEST(Install, ManualPageRendersWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const install_dir scratch;
    const fs::path out = scratch.path() / "groff.log";
    EXPECT_EQ(run({"groff", "-man", "-ww", "-z", MANUAL_PAGE}, out), 0);
    EXPECT_EQ(read_file(out), "");
}
