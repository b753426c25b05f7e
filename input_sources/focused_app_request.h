#pragma once
// Asks the application with keyboard focus to switch itself to a source.

#include "platform/text_input_sources.h"

namespace input_sources {

// True when the focused application took the request and reported no
// failure; its answer is awaited for well under a second.
bool selectInFocusedApp(const platform::TISInputSourceRef& source);

}  // namespace input_sources
