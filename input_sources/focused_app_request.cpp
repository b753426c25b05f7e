/*
 * Forwards the source to the platform's request and returns its answer unchanged.
 */
#include "input_sources/focused_app_request.h"

#include "platform/focused_application.h"

namespace input_sources {

bool selectInFocusedApp(const platform::TISInputSourceRef& source) {
  return platform::askFocusedApplicationToSelect(source);
}

}  // namespace input_sources
