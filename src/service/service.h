// The pipeline manager: the table of the five text functions, the control
// channels on which it talks to their services, the user's dialogue, and the
// configuration and wiring of the chosen pipeline.
//
// A record's index in `services` is the service's id everywhere: the user
// types it, and it fixes the channel. The manager only ever writes a channel
// (to read_fd - 1, the control descriptor) and never waits for a service.
#pragma once

#include <array>
#include <cstdint>
#include <tul/wire.h>

namespace service {

// A descriptor pair with STOP_FD in both halves tells a service to stop.
using tul::wire::STOP_FD;

// The manager's exit statuses.
namespace status = tul::wire::manager_status;

// The table holds a named record for each service of the wire's table, in
// id order, and the null-named record that ends it.
constexpr int TABLE_SIZE = tul::wire::SERVICE_COUNT + 1;

// Each answer of the user is read into a buffer of this size.
constexpr unsigned int ANSWER_SIZE = tul::wire::ANSWER_SIZE;

struct service {
    const char* name = nullptr;   // shown to the user; null ends the table
    char* config = nullptr;       // configuration line, an allocated copy; null until read
    std::int32_t read_fd = 0;     // where the service reads its channel
    std::int32_t orig_fd = 0;     // read_fd as numbered at start; kept, never read
    std::int32_t has_config = 0;  // nonzero: the service takes a configuration line
    std::int32_t input_fd = 0;    // left 0: the wiring sends its values without storing them
    std::int32_t output_fd = 0;   // left 0, as input_fd
    std::int32_t configured = 0;  // nonzero once the user has put it in the pipeline
    std::int32_t order = 0;       // its pipeline position, from 0, while configured
};

extern std::array<service, TABLE_SIZE> services;

// ---- Table and control channel ------------------------------------------------

// Numbers the channels: the named record at index i reads descriptor
// tul::wire::channel_read_fd(i), and orig_fd takes the same value. First step
// of the manager.
void setup();

// Index of the first named record that is configured and holds `position`;
// -1 (tul::wire::NO_SERVICE) when none does, as for the position one past
// the last stage.
int get_service_by_position(int position);

// For a record that takes a configuration: writes its `config` text (nothing
// for a null text) and then a newline to its control descriptor. Otherwise
// writes nothing.
void send_config(int service_id);

// Prints the log line "Setting <name> to read from <new_stdin> and write to
// <new_stdout> (via <control descriptor>)" on descriptor 1, then writes the
// descriptor pair to the control descriptor: new_stdout first, new_stdin
// second, each 4 bytes little-endian. A failed write ends the process inside
// the runtime library.
void send_service_fd(int service_id, int new_stdin, int new_stdout);

// Sends the stop message: a lone newline to a record that takes a
// configuration, then the pair STOP_FD, STOP_FD with its log line.
void terminate_service(int id);

// The manager's own end for the dialogue's failures: stops all five services
// in index order, chosen or not, then ends the process with `ret_code`.
// Only for use before any service has received anything.
[[noreturn]] void exit(int ret_code);

// ---- Selection dialogue -----------------------------------------------------------

// The manager's whole run: dialogue, stops, configuration and wiring.
// Returns 1 after the wiring; failures end the process before that.
int main();

// Prints the heading and one "<id>: <name>" line per named record; returns
// the number of named records.
int print_available();

// Asks for functions until an empty answer (or end of input) or until all
// `service_count` are chosen; marks each chosen record with its position.
// Returns the number chosen. A bad answer ends the process through exit:
// status 3 for an invalid id, 4 for an id chosen twice.
int enable_services(int service_count);

// Stops every record below `service_count` that was not chosen, in index order.
void terminate_unused(int service_count);

// Prints "function pipeline:" and the names at positions 0 to
// `enabled_count` - 1, each after one space, then a newline.
void print_pipeline(int enabled_count);

// ---- Configuration and wiring -------------------------------------------------------

// For a record that takes a configuration: prompts on descriptor 1, reads one
// answer of at most 49 bytes from descriptor 0 and keeps an allocated copy of
// its text up to the first zero byte in `config`. An answer that cannot be
// read whole (end of input, read error, 50 bytes or more) ends the process at
// once with status 3, sending nothing more. Others: does nothing.
void config_service(int service_id);

// Asks every configuration of the pipeline in order, then sends them in
// order, so that all answers are read before the first message is written.
void handle_configs(int enabled_count);

// Sends each stage, in pipeline order, its descriptor pair: the first reads
// descriptor 0, each later one its own channel; each writes into the next
// stage's control descriptor, the last to descriptor 1.
void setup_output(int enabled_count);

// Index of the service at pipeline `position`. Every position below the
// chosen count is held; should one not be, the process ends at once with
// status 5 rather than use a missing record.
int stage_at(int position);

}  // namespace service
