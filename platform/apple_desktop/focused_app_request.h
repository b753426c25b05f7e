#pragma once
// How an Apple desktop asks the application with keyboard focus to switch
// itself to a source (platform::askFocusedApplicationToSelect): one request
// on the application's Text Services Manager port.

#include <optional>

#include "platform/property_list.h"

namespace platform::apple {

// What a reply to the request says: false only for a readable non-zero error
// value; a reply without usable error information counts as accepted.
bool replyReportsNoError(const std::optional<PropertyListData>& reply);

}  // namespace platform::apple
