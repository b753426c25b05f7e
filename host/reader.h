#pragma once
// The reader thread: cuts standard input into frames and hands each decoded
// message to the main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "host/host_state.h"

namespace host {

// Exactly `count` bytes of standard input; nothing when the input ends (or
// fails) first. A count of 0 or less gives an empty text without reading.
std::optional<std::string> readExact(int64_t count);

// Reads frames until the input ends or a length is out of range; once the
// requests read before that are carried out and answered (within a bound),
// logs the end of the connection and ends the process with status 0.
[[noreturn]] void readLoop(HostState& state);

}  // namespace host
