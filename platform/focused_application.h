#pragma once
// The application with keyboard focus, asked to switch itself to an input
// source: its own input context then follows at once, which CJKV input
// methods often miss when a background process switches the source.
//
// Main thread only.

#include "platform/text_input_sources.h"

namespace platform {

// Asks the focused application to select `source` and waits for its answer,
// a bounded wait well under a second. True only when the switch was taken:
// false when there is no application to ask, it cannot be reached, does not
// answer in time or refuses.
bool askFocusedApplicationToSelect(const TISInputSourceRef& source);

}  // namespace platform
