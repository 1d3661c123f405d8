// One thin wrapper per Linux call that the launcher makes: each makes that
// one call (and tries it again after an interruption, where it says so), and
// decides nothing. Each returns 0 on success or the error number on failure
// (never -1 with errno), so that the code above reads the same in the parent
// and in a freshly forked child.
//
// Between fork and exec a child may run only calls that take no lock and
// allocate nothing. Of these wrappers those are: place, keep_across_exec,
// close_fd, close_range, exec, quit, write_all, on_parent_death, parent_id,
// default_action and set_signal_mask, the calls start.cpp makes there. Every
// wrapper that takes or gives a std::string allocates, and is for
// pipeline-host itself alone.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/types.h>

namespace launcher::sys {

struct pipe_ends {
    int read = -1;
    int write = -1;
};

// What a file is, as the platform's status of it says.
enum class file_kind { regular, pipe, directory, character_device, block_device, other };
struct file_status {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;    // in bytes, for a regular file
    std::uint64_t device = 0;  // with `inode`, names the file
    std::uint64_t inode = 0;
};

// Creates a pipe with both ends close-on-exec.
int make_pipe(pipe_ends& ends);

// Duplicates `fd` onto the lowest free number at or above `lowest`, close-on-
// exec, closes `fd` and stores the new number in `moved`. On failure `fd`
// stays open and `moved` is untouched.
int move_at_or_above(int fd, int lowest, int& moved);

// Puts a duplicate of `from` at number `to`, replacing whatever was there;
// the copy at `to` is inherited across exec.
int place(int from, int to);

// Clears close-on-exec on `fd`, so an exec keeps it.
int keep_across_exec(int fd);

// Closes `fd`. EBADF (nothing was open there) is returned like any error.
int close_fd(int fd);

// Closes every descriptor from `first` to `last` inclusive; first <= last.
int close_range(unsigned int first, unsigned int last);

// Whether `fd` is an open descriptor.
bool is_open(int fd);

// Forks; `pid` is 0 in the child and the child's id in the parent.
int fork_process(pid_t& pid);

// Replaces the process image with `path`, the argument vector `argv` and the
// environment `env` (both null-terminated; {nullptr} for an empty one).
// Returns only on failure.
int exec(const char* path, char* const* argv, char* const* env);

// Ends the process at once, without running anything registered for exit.
[[noreturn]] void quit(int status);

// Reaps one ended child without waiting. `pid` is 0 when no child has ended
// yet; ECHILD means there is no child left.
int reap_one(pid_t& pid, int& wait_status);

// Waits until child `pid` has ended and reaps it.
int wait_for(pid_t pid, int& wait_status);

// Sends `signal` to process `pid`.
int send_signal(pid_t pid, int signal);

// Blocks the signals of `set`.
int block_signals(const sigset_t& set);

// Sets the signal mask to `mask`.
int set_signal_mask(const sigset_t& mask);

// Gives `signal` its default action.
int default_action(int signal);

// Sends `signal` to this process.
int raise_signal(int signal);

// Lets the signals of `set` through.
int unblock_signals(const sigset_t& set);

// Keeps this process from leaving a core, whatever ends it.
int no_core_dumps();

// The blocked signals that have come and are not yet taken.
int pending_signals(sigset_t& set);

// Monotonic clock.
int now(timespec& t);

// Asks the kernel to send `signal` to this process when its parent ends.
int on_parent_death(int signal);

// Id of this process and of its parent.
pid_t own_id();
pid_t parent_id();

// Reads up to `count` bytes from `fd`; `got` receives the count, 0 at end.
int read_some(int fd, void* buf, size_t count, size_t& got);

// Writes all `count` bytes of `buf` to `fd`.
int write_all(int fd, const void* buf, size_t count);

// Writes at most `count` bytes of `buf` to `fd` in one call; `wrote`
// receives the count. On a non-blocking descriptor EAGAIN means no room yet.
int write_some(int fd, const void* buf, size_t count, size_t& wrote);

// Makes reads and writes on `fd` return EAGAIN instead of waiting. Only the
// open file that `fd` names is changed: the other end of a pipe keeps its own
// mode.
int set_nonblocking(int fd);

// Opens `path` for writing, created if missing (mode 0666 less the umask) and
// emptied, close-on-exec.
int open_for_writing(const std::string& path, int& fd);

// Opens the null device for reading and writing, close-on-exec.
int open_null(int& fd);

// Has `handler` take `signal`.
int catch_signal(int signal, void (*handler)(int));

// Gives `signal` the ignore action.
int ignore_signal(int signal);

// A descriptor on which the signals of `set` (which must be blocked) can be
// read, close-on-exec and non-blocking.
int open_signal_fd(const sigset_t& set, int& fd);

// Takes one pending signal from a descriptor of open_signal_fd; EAGAIN when
// none is pending.
int take_signal(int fd, int& signal);

// Waits until one of `fds` is ready or `timeout` (null: no limit) has passed;
// `ready` receives the number of ready descriptors, 0 after the time-out.
// EINTR is returned like any error: the caller works out the time left.
int poll_fds(pollfd* fds, nfds_t count, const timespec* timeout, int& ready);

// Path of this process's own executable.
int own_executable(std::string& path);

// Whether this process may execute `path`: 0, or EACCES and the like.
int may_execute(const std::string& path);

// Opens `path` for reading, close-on-exec.
int open_for_reading(const std::string& path, int& fd);

// Reads at most `count` bytes from `offset` of the file `fd` into `bytes`,
// which holds what was read (fewer bytes at the end of the file).
int read_at(int fd, std::uint64_t offset, std::size_t count, std::string& bytes);

// The value of environment variable `name`, or null when it is not set.
const char* environment_value(const char* name);

// What is at `path`, following symbolic links: ENOENT where nothing is.
int status_at(const std::string& path, file_status& status);

// A descriptor that becomes readable every `period` on the monotonic clock,
// close-on-exec and non-blocking. Reading it (8 bytes) takes the expiries.
int open_timer(const timespec& period, int& fd);

// Whether `fd` is a terminal.
bool is_terminal(int fd);

// What the file of `fd` is.
int status_of(int fd, file_status& status);

// The offset of `fd` in its file, where it can seek.
int offset(int fd, std::uint64_t& at);

// Whether writes on `fd` go to the end of its file, whatever its offset.
int appends(int fd, bool& append);

// The bytes queued on `fd` for a read: the whole lines typed on a
// terminal, what a pipe or socket holds.
int bytes_queued(int fd, std::uint64_t& count);

// The bytes a pipe holds at most.
int pipe_capacity(int fd, std::size_t& capacity);

// Moves the offset of `fd` in its file to `at`.
int seek_to(int fd, std::uint64_t at);

// Sets the capacity of the pipe `fd` to at least `size` bytes (the kernel
// rounds it up); `capacity` receives what it became.
int resize_pipe(int fd, std::size_t size, std::size_t& capacity);

// Maps `length` bytes of the file `fd` from `offset` (a multiple of the page
// size) for reading, shared with the file's pages: no byte is copied.
// `address` receives where they begin.
int map_for_reading(int fd, std::uint64_t offset, std::size_t length, const char*& address);

// Gives back a mapping of map_for_reading or map_memory.
int unmap(const char* address, std::size_t length);

// Maps `length` bytes of fresh memory for reading and writing, in pages as
// large as the system gives where it may (fewer faults on first touch).
int map_memory(std::size_t length, char*& address);

// The size of a page of memory.
std::size_t page_size();

// Moves up to `count` bytes, without copying them, from `from` into `to`,
// one of which is a pipe; never waits on a pipe. Where `offset` is not
// null, `from` is a file read from there, and its own offset stays where it
// is; `offset` moves on by what was moved. `moved` is 0 at the end of
// `from`. EINVAL: the kernel moves nothing so between these two.
int splice_some(int from, std::uint64_t* offset, int to, std::size_t count, std::size_t& moved);

// Copies up to `count` bytes from the pipe `from` into the pipe `to`
// without taking them out of `from`; never waits. `copied` is 0 when `from`
// holds nothing and its writers are gone.
int tee_some(int from, int to, std::size_t count, std::size_t& copied);

// How many processors this process may run on.
int processors_allowed(int& count);

// Drops what was typed on the terminal `fd` and not yet read.
int discard_typed_input(int fd);

// The path of `path` with every link, "." and ".." resolved.
int plain_path(const std::string& path, std::string& plain);

}  // namespace launcher::sys
