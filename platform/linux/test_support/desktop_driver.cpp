// The desktop driver of the session the tests run in: scripts/im-session
// names its framework in IM_SESSION_FRAMEWORK, and IBus is the default.

#include "testing/desktop_driver.h"

#include <cstdlib>
#include <string>

namespace testing_support {

// One driver per framework, each in a file of its own.
std::unique_ptr<DesktopDriver> makeIBusDesktopDriver();
std::unique_ptr<DesktopDriver> makeFcitx5DesktopDriver();
std::unique_ptr<DesktopDriver> makeGnomeShellDesktopDriver();
std::unique_ptr<DesktopDriver> makeSwayDesktopDriver();

std::unique_ptr<DesktopDriver> makeDesktopDriver() {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  if (framework != nullptr && std::string(framework) == "fcitx5") return makeFcitx5DesktopDriver();
  if (framework != nullptr && std::string(framework) == "gnome")
    return makeGnomeShellDesktopDriver();
  if (framework != nullptr && std::string(framework) == "sway") return makeSwayDesktopDriver();
  return makeIBusDesktopDriver();
}

}  // namespace testing_support
