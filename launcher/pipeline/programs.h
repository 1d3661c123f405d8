// The six programs of the system and the descriptors each one is given.
//
// Every program gets descriptors 0, 1 and 2 as pipeline-host has them. For
// each service i (0 to 4, its index in the manager's table) there is one pipe,
// its control channel: what is written on 2i+3 is read on 2i+4. Of the channel
// descriptors a program gets only those it may use:
//   - the manager writes every control descriptor (3, 5, 7, 9, 11) and reads
//     no channel;
//   - service i reads its own channel (2i+4) and may be wired to write into
//     any other service's channel, so it gets every control descriptor but its
//     own.
// So the reading end of a channel lives only in the service that owns it (a
// write into the channel of a service that has ended fails at once instead of
// filling the pipe), and a service never holds a writing end of its own
// channel (once every writer has ended, it sees the end of its input).
#pragma once

#include <array>
#include <cstddef>
#include <tul/wire.h>

namespace launcher {

// Three numberings, each under its own name:
//   - a program's index (`program`): its place in PROGRAMS, the manager
//     first (MANAGER, 0), then service id + 1;
//   - a service's id (`service`): its index in the wire's table, what the
//     user types to choose it;
//   - a channel is numbered by the service that reads it: channel i is
//     service i's, written on control_fd(i) and read on channel_read_fd(i).
constexpr int CHANNEL_COUNT = tul::wire::SERVICE_COUNT;
constexpr int PROGRAM_COUNT = CHANNEL_COUNT + 1;

// Lowest and highest descriptor that a channel end is placed at.
using tul::wire::FIRST_CHANNEL_FD;
using tul::wire::LAST_CHANNEL_FD;

// The manager's service id: it is none.
using tul::wire::NO_SERVICE;

struct program {
    const char* name;  // file name in the programs' folder (program_dir.h)
    int service;       // the service's id, NO_SERVICE for the manager
};

constexpr int MANAGER = 0;  // index of the manager in PROGRAMS

// The index in PROGRAMS of service `service`.
constexpr int program_of(int service) noexcept { return service + 1; }

// In the order in which --report lists them: the manager, then the services
// by their id, each under its own name.
constexpr std::array<program, PROGRAM_COUNT> PROGRAMS = [] {
    std::array<program, PROGRAM_COUNT> programs{};
    programs[MANAGER] = {tul::wire::MANAGER_PROGRAM, NO_SERVICE};
    for (const tul::wire::service_entry& s : tul::wire::SERVICES)
        programs[static_cast<std::size_t>(program_of(s.id))] = {s.name, s.id};
    return programs;
}();

// Which programs a run starts: all six in a typed run; in a run with stages
// the manager and those stages.
using program_set = std::array<bool, PROGRAM_COUNT>;

constexpr program_set EVERY_PROGRAM = [] {
    program_set all{};
    for (bool& p : all) p = true;
    return all;
}();

using tul::wire::channel_read_fd;
using tul::wire::control_fd;

// Whether `p` gets the writing end (2i+3) of channel `channel`.
bool gets_control_fd(const program& p, int channel);

// Whether `p` gets the reading end (2i+4) of channel `channel`.
bool gets_channel_read_fd(const program& p, int channel);

}  // namespace launcher
