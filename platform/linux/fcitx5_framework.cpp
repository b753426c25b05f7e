// Fcitx5 is recognised by its name on the session bus; this build does not
// drive it yet, so a session that runs it has no framework here rather than
// one that would answer wrongly through Fcitx5's IBus front end.

#include "platform/linux/dbus.h"
#include "platform/linux/input_method_framework.h"

namespace platform::linux_backend {

std::unique_ptr<InputMethodFramework> openFcitx5Framework(std::unique_ptr<dbus::Connection>) {
  return nullptr;
}

}  // namespace platform::linux_backend
