// The application services on an X11 desktop, when DISPLAY names one, and
// the focused window from GNOME Shell when the session's framework is the
// shell's extension, or from KWin or sway on Wayland. With
// no display (a text console, a headless session, Wayland without
// Xwayland) there is no main screen and no frontmost application, and no
// focus window is shown.

#include "platform/application.h"

#include <utility>

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/kwin/kwin_front_window.h"
#include "platform/linux/sway/sway_front_window.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_geometry.h"
#include "platform/linux/x11/x11_window.h"
#include "platform/main_loop.h"

namespace platform {

// An X11 window manager knows no background processes: a process that shows
// no window is one already.
void becomeBackgroundProcess() {}

void runApplication() { runMainLoop(); }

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

std::optional<pid_t> frontmostApplicationPid() {
  // The shell knows the focused window on Wayland as well as on X11.
  std::optional<pid_t> focused = linux_backend::askSessionFramework(
      [](linux_backend::InputMethodFramework& f) { return f.focusedApplicationPid(); });
  if (focused) return *focused > 0 ? focused : std::nullopt;
  // KWin on Wayland knows its Wayland windows and its Xwayland ones; the X
  // server only the latter. A process that observes the desktop keeps KWin
  // telling it of each activation.
  if (linux_backend::kwin::runsOnKWinWayland()) {
    std::optional<pid_t> active =
        linux_backend::kwin::activeWindowPid(linux_backend::sessionObserved());
    if (active) return *active > 0 ? active : std::nullopt;
  }
  // sway's tree knows its Wayland windows and its Xwayland ones, with their
  // pids; while the process observes the desktop its events keep the answer.
  if (linux_backend::sway::runsOnSway()) {
    std::optional<pid_t> focused =
        linux_backend::sway::focusedWindowPid(linux_backend::sessionObserved());
    if (focused) return *focused > 0 ? focused : std::nullopt;
  }
  std::shared_ptr<x11::Connection> connection = x11::Connection::current();
  if (!connection) return std::nullopt;
  return connection->frontmostPid();
}

void showFocusWindow(const FocusWindowPlacement& placement, double seconds) {
  std::optional<Rect> screen = mainScreenVisibleFrame();
  std::shared_ptr<x11::Connection> connection = x11::Connection::current();
  if (!screen || !connection) return;
  x11::X11Window window(std::move(connection), placement(*screen));
  window.show();
  dispatchAfterMain(seconds, [] { x11::closeShownWindowsAndExit(); });
  runMainLoop();
  // The timer ends the process; should the loop ever stop first, the process
  // ends here all the same, as it would have after the wait.
  x11::closeShownWindowsAndExit();
}

}  // namespace platform
