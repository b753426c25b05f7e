#pragma once
// Telling the extension when the language of the current input source
// changes, whether the host or the user caused it, and whether the browser
// was in front at the time.

#include <optional>
#include <string>

#include "host/host_state.h"

namespace host {

// A change counts as the host's own within this time of its latest request.
inline constexpr std::chrono::milliseconds ownSwitchWindow{1500};

// The host's own change: the language it asked for last, reached within the
// window after asking.
bool isOwnSwitch(const std::optional<std::string>& expected, const std::string& current,
                 WallClockTime requestedAt, WallClockTime now);

// True when the host's parent (the browser) is the frontmost application, or
// when no application is.
bool browserIsFront();

// The handler of the desktop's selected-source notification. Main thread.
void inputSourceChanged(HostState& state);

}  // namespace host
