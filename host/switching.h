#pragma once
// Carrying out the browser's request to switch between Korean and English.

#include <string>

#include "host/host_state.h"

namespace host {

// The Korean re-check's delay after a request the focused application
// accepted.
inline constexpr double koreanRecheckDelaySeconds = 0.25;

// Switches to the source for `lang`. English (any code but "ko") is selected
// directly; Korean is asked of the focused application, with zorvel as the
// fallback when that fails or has not taken effect 0.25 s later. True when a
// switch was called for. Main thread only.
bool switchTo(HostState& state, const std::string& lang);

}  // namespace host
