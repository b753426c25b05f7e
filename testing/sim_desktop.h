#pragma once
// The stand-in desktop as its tests see it: every call runs its own program,
// sim-desktop, under the current HOME, exactly as a user or the rest of
// the desktop would act on it. For tests of the stand-in build only; its
// values are the stand-in's own (platform/sim/desktop_values.h).

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/sim/desktop_values.h"

namespace testing_support::sim {

using platform::Rect;
using platform::sim::Activation;
using platform::sim::FocusBehaviour;
using platform::sim::FocusedApp;
using platform::sim::SourceSpec;

#include "platform/sim/sim_control_calls.inc"

}  // namespace testing_support::sim
