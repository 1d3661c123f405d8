/*
 * Builds a throwaway directory in which a copied pipeline-host starts probes instead of the real
 * programs, then turns what the probes wrote back into values a test can check. The constructor
 * fills the directory, so plans, replacements and damage to a program go in before the host is
 * run, and the files left behind are read after it. Each step works on plain files under one path,
 * and the destructor removes them all.
 */
#include "probe_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef PIPELINE_HOST
#error "PIPELINE_HOST must name the built pipeline-host"
#endif
#ifndef HOST_PROBE
#error "HOST_PROBE must name the built probe program"
#endif

namespace fs = std::filesystem;

namespace host_test {

const char* const NAMES[6] = {"service", "contains", "word-count", "lacks", "compress", "decompress"};

namespace {

void copy_executable(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Owner write permission lets a later patch or use rewrite the copy even when the source file
    // is read-only.
    fs::permissions(to, fs::perms::owner_all);
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

probe_dir::probe_dir() {
    std::string templ = (fs::temp_directory_path() / "pipeline-host-test-XXXXXX").string();
    // mkdtemp replaces the X's inside templ itself, so path_ can only be taken from it afterwards.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
    copy_executable(PIPELINE_HOST, host());
    for (const char* name : NAMES) copy_executable(HOST_PROBE, path_ + "/" + name);
}

probe_dir::~probe_dir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program.
    fs::remove_all(path_, ignored);
}

void probe_dir::plan(const std::string& name, const std::string& text) const {
    write_file(path_ + "/" + name + ".plan", text);
}

void probe_dir::plan_all(const std::string& text) const {
    for (const char* name : NAMES) plan(name, text);
}

void probe_dir::remove(const std::string& name) const { fs::remove(path_ + "/" + name); }

void probe_dir::use(const std::string& name, const std::string& path) const {
    copy_executable(path, path_ + "/" + name);
}

void probe_dir::spoil(const std::string& name) const {
    write_file(path_ + "/" + name, "neither an executable nor a script\n");
    // With the execute bit set, exec fails on the file's content and not on its permissions.
    fs::permissions(path_ + "/" + name, fs::perms::owner_all);
}

void probe_dir::patch(const std::string& name, const std::string& from, const std::string& to) const {
    const std::string file = path_ + "/" + name;
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    const std::size_t at = bytes.find(from);
    // Equal lengths keep every later byte at its offset, which the layout of an executable depends
    // on.
    if (at == std::string::npos || from.size() != to.size()) throw std::runtime_error("cannot patch " + name);
    bytes.replace(at, to.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string probe_dir::read(const std::string& name, const std::string& suffix) const {
    std::ifstream in(path_ + "/" + name + suffix);
    std::ostringstream s;
    // A file that doesn't exist yields no characters, hence "", which is how ran() tells that a
    // program never started.
    s << in.rdbuf();
    return s.str();
}

std::map<int, std::string> descriptors(const std::string& fds_file) {
    std::map<int, std::string> result;
    std::istringstream in(fds_file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, mode, target;
        int fd = -1;
        // "fd 0 r pipe:[7]" becomes result[0] = "r pipe:[7]"; "argc 1" runs out of words and is
        // skipped. A target ends at its first space.
        if (words >> key >> fd >> mode >> target && key == "fd") result[fd] = mode + " " + target;
    }
    return result;
}

std::string field(const std::string& fds_file, const std::string& key) {
    std::istringstream in(fds_file);
    for (std::string line; std::getline(in, line);) {
        // The separator is part of the match, so "argv" does not find "argv0 x". Status lines such
        // as "SigIgn:" use a colon and then a tab, which the erase below strips.
        if (line.starts_with(key + " ") || line.starts_with(key + ":")) {
            std::string value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

}  // namespace host_test
