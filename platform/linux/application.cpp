// The application services on an X11 desktop, when DISPLAY names one, and
// the focused window from GNOME Shell when the session's framework is the
// shell's extension. With
// no display (a text console, a headless session, Wayland without
// Xwayland) there is no main screen and no frontmost application, and a
// window shows nothing.

#include "platform/application.h"

#include <cstdio>
#include <cstdlib>

#include "platform/linux/input_method_framework.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_geometry.h"
#include "platform/linux/x11_window.h"
#include "platform/main_loop.h"

namespace platform {

namespace {

// Application-wide activation policies mean nothing to an X11 window
// manager; the policy is kept for what asks about it.
int activationPolicy = NSApplicationActivationPolicyRegular;

// What a window is without a display: the caller's calls all succeed and
// nothing appears, as when the window would be off every screen.
class WindowWithoutDisplay final : public Window {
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
  static Application application;
  return application;
}

void Application::setActivationPolicy(int policy) { activationPolicy = policy; }

void Application::activateIgnoringOtherApps(bool) { x11::activateShownWindow(); }

void Application::run() { runMainLoop(); }

void Application::terminate() {
  // The windows go first, so that the window manager gives the focus back
  // to the window that had it before ours.
  x11::closeShownWindows();
  std::fflush(stdout);
  std::exit(0);
}

std::optional<Rect> mainScreenVisibleFrame() {
  std::shared_ptr<x11::Connection> connection = x11::Connection::current();
  if (!connection) return std::nullopt;
  const xcb_screen_t& screen = connection->screen();
  auto desktop = connection->readCardinals(
      connection->root(), connection->atom(x11::Atom::netCurrentDesktop), XCB_ATOM_CARDINAL, 1);
  // Four values for each of a few dozen desktops at most.
  constexpr uint32_t kWorkAreaValues = 4 * 64;
  auto workArea =
      connection->readCardinals(connection->root(), connection->atom(x11::Atom::netWorkarea),
                                XCB_ATOM_CARDINAL, kWorkAreaValues);
  if (connection->broken()) return std::nullopt;
  std::optional<uint32_t> desktopNumber;
  if (desktop && !desktop->empty()) desktopNumber = desktop->front();
  std::optional<x11::TopLeftRect> area;
  if (workArea) area = x11::workAreaOf(*workArea, desktopNumber);
  return x11::visibleFrame(area, screen.width_in_pixels, screen.height_in_pixels);
}

std::unique_ptr<Window> createWindow(Rect contentRect, unsigned, int, bool) {
  std::shared_ptr<x11::Connection> connection = x11::Connection::current();
  if (!connection) return std::make_unique<WindowWithoutDisplay>();
  return std::make_unique<x11::X11Window>(std::move(connection), contentRect);
}

std::optional<pid_t> frontmostApplicationPid() {
  // The shell knows the focused window on Wayland as well as on X11.
  std::optional<pid_t> focused = linux_backend::askSessionFramework(
      [](linux_backend::InputMethodFramework& f) { return f.focusedApplicationPid(); });
  if (focused) return *focused > 0 ? focused : std::nullopt;
  std::shared_ptr<x11::Connection> connection = x11::Connection::current();
  if (!connection) return std::nullopt;
  return connection->frontmostPid();
}

}  // namespace platform
