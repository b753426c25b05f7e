#pragma once
// The window in front on KWin, asked through a KWin script: on Wayland no
// client can see another's windows, and KWin's own D-Bus interface gives a
// window's details without its process (getWindowInfo), or only after the
// user clicks one (queryWindowInfo, never called here). A script that KWin
// runs can read the active window's pid and call this process back with it.
//
// Main thread only.

#include <sys/types.h>

#include <optional>

namespace platform::linux_backend::kwin {

// Whether the session runs KWin on Wayland: WAYLAND_DISPLAY set and
// org.kde.KWin on the session bus.
bool runsOnKWinWayland();

// The process id of KWin's active window, 0 when no window is active;
// nothing when KWin did not answer. While `watch` holds (the process
// observes the desktop) a script stays loaded that reports each activation,
// and the answer comes from what it reported; otherwise a script is loaded,
// run and unloaded for this one answer. A KWin restarted under the process
// gets the watching script anew; until its script reports, the answer is
// KWin's own process: the window in front is not known to be anybody's.
std::optional<pid_t> activeWindowPid(bool watch);

}  // namespace platform::linux_backend::kwin
