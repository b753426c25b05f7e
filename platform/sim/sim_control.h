#pragma once
// Control of the stand-in desktop: what its driver and tests use to act as
// the user and as the rest of the desktop. The state lives under the home
// directory that platform::homeDirectory() reports at the time of each call,
// so a test isolates itself by setting HOME.

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/sim/desktop_values.h"

namespace platform::sim {

#include "platform/sim/sim_control_calls.inc"

// In the process only: the focused application as the desktop keeps it.
FocusedApp focusedApp();

// The whole state as JSON, for the driver's "state".
nlohmann::json stateAsJson();

}  // namespace platform::sim
