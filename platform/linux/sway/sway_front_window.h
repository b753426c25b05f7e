#pragma once
// The window in front on sway (or another compositor that speaks i3's IPC
// and gives its windows' pids): the focused node of GET_TREE, right for
// Wayland and Xwayland windows alike. A Wayland client cannot see other
// clients' windows, and Xwayland's _NET_ACTIVE_WINDOW knows only the X11
// ones.
//
// Main thread only.

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace platform::linux_backend::sway {

// Whether the session has a compositor socket ($SWAYSOCK).
bool runsOnSway();

// The process id of the focused window, 0 when the focus is on no window (an
// empty workspace); nothing when the compositor did not answer. While `watch`
// holds (the process observes the desktop) a subscription to the window and
// workspace events keeps the answer, and the tree is read only when an
// event did not say where the focus went.
std::optional<pid_t> focusedWindowPid(bool watch);

// The pid of the focused node of a GET_TREE reply: 0 when that node is no
// window (a workspace, an output) or when none is focused; nothing for a
// reply of another shape.
std::optional<pid_t> focusedPidOfTree(const nlohmann::json& tree);

}  // namespace platform::linux_backend::sway
