#pragma once
// Where Fcitx5 answers on the session bus, and the readers of its replies
// that both the framework and the test driver need.

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus/dbus.h"

namespace platform::linux_backend {

inline constexpr const char* kFcitx5ServiceName = "org.fcitx.Fcitx5";
inline constexpr const char* kFcitx5ControllerPath = "/controller";
inline constexpr const char* kFcitx5ControllerInterface = "org.fcitx.Fcitx.Controller1";

// The project's Fcitx5 addon (desktop/fcitx5), on Fcitx5's own connection
// where Fcitx5 loaded it: Current() -> (s input method, s group, s program),
// and the signals CurrentInputMethodChanged(s input method, s group,
// s program) and GroupsChanged(s group).
inline constexpr const char* kFcitx5AddonPath = "/org/morvanty/Zorvel";
inline constexpr const char* kFcitx5AddonInterface = "org.morvanty.Zorvel.Fcitx5";

// What `zorvel --list` says where Fcitx5 runs without the addon.
inline constexpr const char* kFcitx5WithoutAddonAdvice =
    "Fcitx5 runs without zorvel's addon, so zorvel's server and the browser host ask it for "
    "changes ten times a second: restart Fcitx5 once (fcitx5 -r) to load the addon installed "
    "with zorvel.";

// A call of `method` on Fcitx5's controller.
inline dbus::Message fcitx5ControllerCall(const char* method) {
  return dbus::methodCall(kFcitx5ServiceName, kFcitx5ControllerPath, kFcitx5ControllerInterface,
                          method);
}

// The items of an input-method group in the user's order, from the reply of
// InputMethodGroupInfo(s) -> (s layout, a(ss) items as name and layout);
// nothing when the reply has another shape. Fcitx5 answers a group it does
// not have with no items.
std::optional<std::vector<std::string>> readFcitx5GroupItems(DBusMessage* reply);

// Where Fcitx5 keeps the user's groups: fcitx5/profile in the user's
// configuration folder (platform/linux/xdg.h); empty when that is unknown.
std::string fcitx5ProfilePath();

}  // namespace platform::linux_backend
