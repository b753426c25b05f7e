// Application services of a Linux desktop built without X11 support: no
// display, so no main screen, no frontmost application, and a temporary
// window that shows nothing.

#include <cstdlib>

#include "platform/application.h"
#include "platform/main_loop.h"

namespace platform {

namespace {

class InvisibleWindow final : public Window {
 public:
  void setOpaque(bool) override {}
  void setBackgroundColor(Color) override {}
  void setTitlebarAppearsTransparent(bool) override {}
  void setLevel(int) override {}
  void setCollectionBehavior(unsigned) override {}
  void makeKeyAndOrderFront() override {}
};

}  // namespace

Application& Application::sharedApplication() {
  static Application* application = new Application;
  return *application;
}

void Application::setActivationPolicy(int) {}
void Application::activateIgnoringOtherApps(bool) {}
void Application::run() { runMainLoop(); }
void Application::terminate() { std::exit(0); }

std::optional<Rect> mainScreenVisibleFrame() { return std::nullopt; }

std::unique_ptr<Window> createWindow(Rect, unsigned, int, bool) {
  return std::make_unique<InvisibleWindow>();
}

std::optional<pid_t> frontmostApplicationPid() { return std::nullopt; }

}  // namespace platform
