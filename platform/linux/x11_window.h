#pragma once
// A window on X11 as the layer's Window: no decorations, placed exactly where
// asked, and active while it is shown. It is destroyed when dropped, and
// with the connection when the server closes that.
//
// Main thread only.

#include <xcb/xcb.h>

#include <memory>

#include "platform/application.h"
#include "platform/linux/x11_connection.h"

namespace platform::x11 {

class X11Window final : public Window {
 public:
  X11Window(std::shared_ptr<Connection> connection, Rect contentRect);
  ~X11Window() override;
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  // Without a title bar, opacity is all the window has: nothing to do.
  void setOpaque(bool) override {}
  void setBackgroundColor(Color color) override;
  void setTitlebarAppearsTransparent(bool) override {}
  // Level and collection behaviour take effect when the window is shown: a
  // level above the normal one keeps it above other windows, joining all
  // spaces puts it on every desktop.
  void setLevel(int level) override { level_ = level; }
  void setCollectionBehavior(unsigned behavior) override { collectionBehavior_ = behavior; }
  void makeKeyAndOrderFront() override;

  // Asks the window manager to make this window the active one.
  void activate();
  // Destroys the window now.
  void close();

 private:
  void describeToWindowManager();
  void applyShowingState();

  std::shared_ptr<Connection> connection_;
  xcb_window_t window_ = XCB_NONE;
  Rect contentRect_;
  int level_ = 0;
  unsigned collectionBehavior_ = 0;
  bool shown_ = false;
};

// Activates the window shown last; nothing when none is shown.
void activateShownWindow();
// Destroys every shown window, for the end of the process.
void closeShownWindows();

}  // namespace platform::x11
