#pragma once
// The application as the desktop sees it: a background process or the owner
// of a short-lived focus window, the main screen and the frontmost
// application.
//
// Main thread only. Rectangles are in screen points with the origin at the
// bottom-left corner of the main screen and y growing upwards.

#include <sys/types.h>

#include <functional>
#include <optional>

namespace platform {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

// Makes this process one that works in the background: it shows no window,
// appears nowhere among the user's applications and is never activated.
void becomeBackgroundProcess();

// Runs the application's event loop: the main loop and whatever the desktop
// delivers to the application. Does not return while the loop runs.
void runApplication();

// The visible frame of the main screen; nothing when there is no screen.
std::optional<Rect> mainScreenVisibleFrame();

// The process id of the frontmost application; nothing when none is.
std::optional<pid_t> frontmostApplicationPid();

// Where the focus window goes: its content rectangle, given the main
// screen's visible frame.
using FocusWindowPlacement = std::function<Rect(const Rect& visibleFrame)>;

// Shows the focus window, a tiny window that takes the keyboard focus from
// the frontmost application so that its input context picks up a source just
// selected, at the place `placement` picks on the main screen. The window
// stays `seconds` long; then the process ends with status 0 and the focus
// goes back. A desktop that can tell when the window did not get the focus
// says so once on standard error and ends the process then. Returns, showing
// nothing, only when there is no main screen or the desktop makes no window.
void showFocusWindow(const FocusWindowPlacement& placement, double seconds);

}  // namespace platform
