#pragma once
// Asks the application with keyboard focus to switch itself to a source.

#include <optional>

#include "platform/property_list.h"
#include "platform/text_input_sources.h"

namespace input_sources {

// True when the request reached the focused application and its reply reports
// no error. Waits at most 0.3 s to send and 0.3 s for the reply.
bool selectInFocusedApp(const platform::TISInputSourceRef& source);

// What a reply to the request says: false only for a readable non-zero error
// value; a reply without usable error information counts as accepted.
bool replyReportsNoError(const std::optional<platform::PropertyListData>& reply);

}  // namespace input_sources
