#pragma once
// Asks the application with keyboard focus to switch itself to a source.

#include "platform/text_input_sources.h"

namespace input_sources {

// True when the request reached the focused application and its reply reports
// no error. Waits at most 0.3 s to send and 0.3 s for the reply.
bool selectInFocusedApp(const platform::TISInputSourceRef& source);

}  // namespace input_sources
