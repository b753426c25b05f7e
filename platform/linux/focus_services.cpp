// The focused-application request on a Linux desktop: IBus and Fcitx5 switch
// the focused input context themselves, so the request is a selection made
// through the framework, and no application has a message port to ask.

#include "platform/focus_services.h"

#include "platform/linux/input_method_framework.h"
#include "platform/linux/input_source_object.h"

namespace platform {

const char* const kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

std::optional<bool> switchFocusedInputContext(const TISInputSourceRef& source) {
  if (!source) return false;
  // No framework runs: nothing could switch the focused application.
  return linux_backend::askSessionFramework([&](linux_backend::InputMethodFramework& f) {
    return f.selectInputMethod(linux_backend::inputMethodName(source));
  });
}

std::optional<CreatePerProcessRemote> lookUpCreatePerProcessRemote() { return std::nullopt; }
std::optional<CreateFlattenedInputSource> lookUpCreateFlattenedInputSource() {
  return std::nullopt;
}
std::optional<GetKeyFocusProcess> lookUpGetKeyFocusProcess() { return std::nullopt; }
std::optional<GetProcessPID> lookUpGetProcessPID() { return std::nullopt; }

}  // namespace platform
