#pragma once
// The host's log: one time-stamped line per event, appended to the file
// `logURL` (HostState::logURL).

#include <string>
#include <string_view>

#include "host/host_state.h"

namespace host {

// Appends the line for `message`. Never reports a failure and never writes to
// standard output or standard error; safe from any thread.
void log(const std::string& logURL, std::string_view message);

// "YYYY-MM-DD hh:mm:ss +0000 " + message + "\n", the time taken in UTC.
std::string logLine(std::string_view message, WallClockTime at);

}  // namespace host
