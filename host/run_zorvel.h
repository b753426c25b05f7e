#pragma once
// Running zorvel, shipped beside the host, as a fallback for Korean switches.

#include <string>

#include "host/host_state.h"

namespace host {

// The file "zorvel" in the directory part of `argv0`; a relative `argv0`
// gives a path relative to the working directory. No search path, no links.
std::string zorvelPathBeside(const std::string& argv0);

// Runs `state.zorvelPath` with `id` as its one argument, output discarded,
// and waits for it. A launch failure is logged.
void runZorvel(const HostState& state, const std::string& id);

}  // namespace host
