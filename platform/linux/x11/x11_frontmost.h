#pragma once
// Which application is in front, followed through the window manager's
// _NET_ACTIVE_WINDOW and the active window's _NET_WM_PID.
//
// Window managers clear the active window for a moment between two
// activations (openbox does on every focus change). Such a "no active
// window" is not a change of the frontmost application: the last one known
// stays in front until another window becomes active.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <functional>
#include <optional>

#include "platform/main_loop.h"

namespace platform::x11 {

class FrontmostTracker {
 public:
  // How the tracker asks the server; each calls back once, on the main thread.
  struct Reads {
    // The root window's active window, XCB_NONE when there is none.
    std::function<void(std::function<void(xcb_window_t)>)> activeWindow;
    // A window's process id; nothing when the window does not tell it.
    std::function<void(xcb_window_t, std::function<void(std::optional<pid_t>)>)> processOf;
  };

  explicit FrontmostTracker(Reads reads);

  // Reads the active window again, after it changed or to be current.
  void refresh();
  // The process id of the last active window; nothing before one was active
  // or when it does not tell its process.
  std::optional<pid_t> pid() const { return pid_; }

 private:
  void activeWindowIs(xcb_window_t window);
  void setPid(std::optional<pid_t> pid);

  Reads reads_;
  xcb_window_t window_ = XCB_NONE;
  std::optional<pid_t> pid_;
};

// Calls `handler` with the frontmost application's process id each time a
// tracker finds that it changed, while the registration lives. Changes are
// followed while the connection to the display is open: from the first use
// of the application services on.
Registration observeFrontmostChanges(std::function<void(std::optional<pid_t>)> handler);

}  // namespace platform::x11
