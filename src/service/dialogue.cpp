// The manager's run and the dialogue in which the user chooses the pipeline.
#include "service.h"

#include <tul/host.h>
#include <tul/libc.h>

namespace service {

namespace {

void print_prompt(int service_count) {
    tul::printf(1, "Which function do you wish to include?  Available: [");
    for (int j = 0; j < service_count; ++j) {
        if (services[j].configured == 0) tul::printf(1, "%u", static_cast<unsigned int>(j));
    }
    tul::printf(1, "] (Enter an empty line to stop configuration)\n");
}

// Only the first byte of an answer counts: a decimal digit naming a record.
bool names_service(char first, int service_count) {
    return first >= '0' && first <= '9' && first - '0' < service_count;
}

// Reads one answer; only its first byte is used. End of input, a failed
// read and an empty line all leave that byte zero.
char read_answer() {
    char buf[ANSWER_SIZE];
    tul::memset(buf, 0, sizeof buf);
    tul::read_until(0, buf, ANSWER_SIZE, '\n');
    return buf[0];
}

}  // namespace

int print_available() {
    tul::printf(1, "available functions include:\n");
    int count = 0;
    for (; services[count].name != nullptr; ++count) {
        tul::printf(1, "%u: %s\n", static_cast<unsigned int>(count), services[count].name);
    }
    return count;
}

int enable_services(int service_count) {
    int chosen = 0;
    while (chosen < service_count) {
        print_prompt(service_count);
        const char first = read_answer();
        if (first == 0) break;
        if (!names_service(first, service_count)) {
            // The byte shows as a signed 8-bit value widened to 32 bits: 0xFF
            // shows as 4294967295. The sign extension is the message's format.
            // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c)
            const auto shown = static_cast<std::int32_t>(static_cast<signed char>(first));
            tul::printf(1, "Invalid function! %u\n", static_cast<unsigned int>(shown));
            exit(status::INVALID_CHOICE);
        }
        service& s = services[first - '0'];
        if (s.configured != 0) {
            tul::printf(1, "this function is already included in the pipeline!\n");
            exit(status::REPEATED_CHOICE);
        }
        s.configured = 1;
        s.order = chosen;
        ++chosen;
    }
    return chosen;
}

void terminate_unused(int service_count) {
    for (int i = 0; i < service_count; ++i) {
        if (services[i].configured == 0) terminate_service(i);
    }
}

void print_pipeline(int enabled_count) {
    tul::printf(1, "function pipeline:");
    for (int position = 0; position < enabled_count; ++position) {
        tul::printf(1, " %s", services[stage_at(position)].name);
    }
    tul::printf(1, "\n");
}

int main() {
    setup();
    tul::printf(1, "Function pipelines made easy!\n");
    const int service_count = print_available();
    const int enabled_count = enable_services(service_count);
    if (enabled_count == 0) {
        tul::printf(1, "no functions configured.\n");
        exit(status::NOTHING_CHOSEN);
    }
    terminate_unused(service_count);
    print_pipeline(enabled_count);
    handle_configs(enabled_count);
    // From here on the later stages read their data from their channels, so
    // the way out must not send stop messages: main returns, it never exits.
    setup_output(enabled_count);
    return status::WIRED;
}

}  // namespace service
