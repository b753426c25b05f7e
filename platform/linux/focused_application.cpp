// The focused application on a Linux desktop: IBus and Fcitx5 switch the
// focused input context themselves, so asking it to select a source is a
// selection made through the session's framework.

#include "platform/focused_application.h"

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/input_source_object.h"

namespace platform {

bool askFocusedApplicationToSelect(const TISInputSourceRef& source) {
  if (!source) return false;
  // No framework runs: nothing could switch the focused application.
  return linux_backend::askSessionFramework([&](linux_backend::InputMethodFramework& f) {
    return f.selectInputMethod(linux_backend::inputMethodName(source));
  });
}

}  // namespace platform
