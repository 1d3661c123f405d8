// Comparing a program's real run with the model's prediction.
#pragma once

#include <string>

#include "model.h"
#include "process.h"

namespace check {

// Bytes made readable: printable ASCII as it stands, the rest as \xNN.
std::string escaped(const std::string& bytes);

// Empty when the run ended by itself exactly as predicted; otherwise one line
// per difference (status, descriptors 1 and 2, channels, unread input).
std::string differences(const support::outcome& real, const model::end& predicted);

// What one control channel carries, read as a service reads it.
enum class channel_content { nothing, stop, wiring, malformed };

// `bytes` left on the channel of a service that takes a configuration line
// when `takes_config`: nothing at all, or exactly one stop message, or
// exactly one configuration message (when it takes one) and descriptor pair.
channel_content classify(const std::string& bytes, bool takes_config);

}  // namespace check
