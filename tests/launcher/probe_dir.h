// A temporary directory holding a copy of pipeline-host and, under each of
// the six programs' names, a copy of the probe (probe.cpp), with the plans
// the probes follow and the files they leave behind. pipeline-host looks for
// the programs beside its own executable, so a copy of it runs the probes.
#pragma once

#include <map>
#include <string>

namespace host_test {

class probe_dir {
public:
    probe_dir();
    ~probe_dir();
    probe_dir(const probe_dir&) = delete;
    probe_dir& operator=(const probe_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string host() const { return path_ + "/pipeline-host"; }

    // Gives program `name` its plan, one command a line.
    void plan(const std::string& name, const std::string& text) const;
    // The same plan for every program.
    void plan_all(const std::string& text) const;

    void remove(const std::string& name) const;
    // Puts the program at `path` in place of the probe called `name`.
    void use(const std::string& name, const std::string& path) const;
    // Replaces program `name` by an executable file that exec refuses.
    void spoil(const std::string& name) const;
    // Overwrites the first `from` in program `name`'s file with `to`, of the
    // same length: a header field, the interpreter's or a library's name.
    void patch(const std::string& name, const std::string& from, const std::string& to) const;

    // Contents of file `name` + `suffix` (".fds", ".got", ".ran"), or "".
    std::string read(const std::string& name, const std::string& suffix) const;
    bool ran(const std::string& name) const { return !read(name, ".ran").empty(); }

private:
    std::string path_;
};

// The programs in the order pipeline-host reports them.
extern const char* const NAMES[6];

// Descriptors of a probe's ".fds" file: number -> "mode target".
std::map<int, std::string> descriptors(const std::string& fds_file);

// The value of a "key value" line of a probe's ".fds" file, or "".
std::string field(const std::string& fds_file, const std::string& key);

}  // namespace host_test
