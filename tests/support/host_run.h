// Runs pipeline-host as a user's shell would: in a process group of its own
// (as a terminal's foreground job), with pipes for descriptors 0, 1 and 2,
// and with a time-out after which the whole group is killed.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace host_test {

struct host_run {
    std::string path;                // the pipeline-host to start
    std::vector<std::string> args;   // arguments after argv[0]
    std::string input;               // bytes offered on descriptor 0, then its end
    // Offered after `input`, as a person answering each output line would:
    // piece k once descriptor 1 has carried k lines. Descriptor 0 ends after
    // the last piece and `rest`.
    std::vector<std::string> input_in_turns;
    // Offered after `input` and the turns once `rest_when`, asked with
    // pipeline-host's process id at every turn of the wait, says so: lines
    // that must wait for an event of the run, which a busy machine may hold
    // back for any time. Without `rest_when`, right after the turns.
    // Descriptor 0 ends after them.
    std::string rest;
    std::function<bool(pid_t host)> rest_when;
    std::string input_file;          // if set: descriptor 0 opened from this path instead
    // Once descriptor 1 has carried this many lines, close it, as a reader
    // such as `head -1` does; 0: read it to the end.
    int close_output_after_lines = 0;
    std::vector<int> leaked_fds;     // numbers left open (not close-on-exec) in pipeline-host
    std::vector<int> closed_fds;     // numbers closed in pipeline-host
    std::vector<std::string> environment;  // "NAME=value" set in pipeline-host's environment
    // Once descriptor 1 has carried this many lines, send `interrupt` once:
    // to the whole group (as a terminal's Ctrl-C does), to pipeline-host
    // alone, or to the program of pipeline-host named `interrupt_program`.
    int interrupt_after_lines = 0;
    int interrupt = 0;
    bool interrupt_group = true;
    std::string interrupt_program;
    int timeout_ms = 30000;
};

struct host_outcome {
    bool exited = false;
    int status = -1;       // exit status when `exited`
    int signal = 0;        // signal that ended pipeline-host otherwise
    bool core_dumped = false;  // and it left a core
    bool timed_out = false;
    std::string out;       // descriptor 1 (up to its close under close_output_after_lines)
    std::string err;       // descriptor 2; after a time-out, one more line naming the run's processes
    std::string input_pipe;  // "pipe:[inode]" of descriptor 0 as the programs should see it
    std::string output_pipe; // the same for descriptor 1
    std::string error_pipe;  // and for descriptor 2
};

host_outcome run_host(const host_run& r);

// Whether a child of `host` runs the program called `name` and has not
// ended. One that has ended but is not yet reaped counts as ended: its
// descriptors are closed already.
bool still_running(pid_t host, const std::string& name);

}  // namespace host_test
