// Configuration of the chosen services and the wiring of the stages.
#include "service.h"

#include <tul/host.h>
#include <tul/libc.h>

namespace service {

int stage_at(int position) {
    const int id = get_service_by_position(position);
    if (id == tul::wire::NO_SERVICE) tul::_terminate(status::POSITION_EMPTY);
    return id;
}

void config_service(int service_id) {
    service& s = services[service_id];
    if (s.has_config == 0) return;
    char buf[ANSWER_SIZE];
    tul::memset(buf, 0, sizeof buf);
    tul::printf(1, "How do you want to configure '%s'?\n", s.name);
    // Not through exit: the unchosen services are stopped already, and the
    // chosen ones are left with nothing rather than a half of their wiring.
    // The answer may fill the buffer but for its last byte, which keeps the
    // text terminated.
    if (tul::read_until(0, buf, tul::wire::CONFIG_LIMIT, '\n') < 0) tul::_terminate(status::CONFIG_READ_FAILED);
    s.config = tul::strdup(buf);
}

void handle_configs(int enabled_count) {
    for (int position = 0; position < enabled_count; ++position) config_service(stage_at(position));
    for (int position = 0; position < enabled_count; ++position) send_config(stage_at(position));
}

void setup_output(int enabled_count) {
    for (int position = 0; position < enabled_count; ++position) {
        const int current = stage_at(position);
        const int next = get_service_by_position(position + 1);
        // setup numbered every record's read_fd by the same channels, so these
        // are the current record's read_fd and the next one's read_fd - 1.
        const int input_fd = tul::wire::wired_input_fd(current, position == 0);
        const int output_fd = tul::wire::wired_output_fd(next);
        send_service_fd(current, input_fd, output_fd);
    }
}

}  // namespace service
