#pragma once
// The focus window on X11: no decorations, placed exactly where asked,
// purple, above other windows, on every desktop, and active once shown. It
// is destroyed when dropped, and with the connection when the server closes
// that.
//
// Main thread only.

#include <xcb/xcb.h>

#include <memory>

#include "platform/application.h"
#include "platform/linux/x11/x11_connection.h"

namespace platform::x11 {

class X11Window final {
 public:
  X11Window(std::shared_ptr<Connection> connection, Rect contentRect);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  // Maps the window and makes it the active one.
  void show();

  // Asks the window manager to make this window the active one.
  void activate();
  // Destroys the window now.
  void close();

 private:
  void describeToWindowManager();
  void applyShowingState();
  void paintPurple();

  std::shared_ptr<Connection> connection_;
  xcb_window_t window_ = XCB_NONE;
  Rect contentRect_;
  bool shown_ = false;
};

// Destroys every shown window, so that the window manager gives the focus
// back to the window that had it, and ends the process with status 0.
[[noreturn]] void closeShownWindowsAndExit();

}  // namespace platform::x11
