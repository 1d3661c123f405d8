// The service table and the control messages the manager writes on it.
#include "service.h"

#include <bit>

#include <tul/host.h>
#include <tul/libc.h>

namespace service {

// Descriptor values travel in the host's byte order, which the channel
// format fixes as little-endian.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(std::int32_t) == 4);

namespace {

// Each record starts with the name and the configuration flag of its entry
// in the wire's table; every other field, and the record that ends the
// table, start as zero and null.
constexpr std::array<service, TABLE_SIZE> initial_table() noexcept {
    std::array<service, TABLE_SIZE> table{};
    for (const tul::wire::service_entry& entry : tul::wire::SERVICES) {
        table[static_cast<std::size_t>(entry.id)] = {.name = entry.name, .has_config = entry.takes_config ? 1 : 0};
    }
    return table;
}

// The descriptor the manager writes a service's messages to: the writing
// end of the channel whose reading end the service holds.
int control_fd(int service_id) { return tul::wire::control_fd_of(services[service_id].read_fd); }

int send_fd_value(int control, std::int32_t value) {
    return tul::transmit_all(control, &value, sizeof value);
}

}  // namespace

constinit std::array<service, TABLE_SIZE> services = initial_table();

void setup() {
    for (int i = 0; services[i].name != nullptr; ++i) {
        services[i].read_fd = tul::wire::channel_read_fd(i);
        services[i].orig_fd = services[i].read_fd;
    }
}

int get_service_by_position(int position) {
    for (int i = 0; services[i].name != nullptr; ++i) {
        if (services[i].configured != 0 && services[i].order == position) return i;
    }
    return tul::wire::NO_SERVICE;
}

void send_config(int service_id) {
    const service& s = services[service_id];
    if (s.has_config == 0) return;
    tul::transmit_str(control_fd(service_id), s.config);
    tul::transmit_str(control_fd(service_id), "\n");
}

void send_service_fd(int service_id, int new_stdin, int new_stdout) {
    const int control = control_fd(service_id);
    tul::printf(1, "Setting %s to read from %u and write to %u (via %u)\n", services[service_id].name,
                static_cast<unsigned int>(new_stdin), static_cast<unsigned int>(new_stdout),
                static_cast<unsigned int>(control));
    if (send_fd_value(control, new_stdout) != 0) send_fd_value(control, new_stdin);
}

void terminate_service(int id) {
    // A service that takes a configuration reads a line before its pair, so
    // it gets an empty one; the pair alone tells it to stop.
    if (services[id].has_config != 0) tul::transmit_str(control_fd(id), "\n");
    send_service_fd(id, STOP_FD, STOP_FD);
}

void exit(int ret_code) {
    for (int i = 0; services[i].name != nullptr; ++i) terminate_service(i);
    tul::_terminate(static_cast<unsigned int>(ret_code));
}

}  // namespace service
