#pragma once
// Where Plasma serves its keyboard layouts on the session bus (KWin on
// Wayland, kded's keyboard module on X11), and how a layout is named here:
// its XKB layout, with the variant in brackets where it has one ("us", "kr",
// "de(nodeadkeys)"), as XKB itself writes the pair. Both the framework and
// the test driver need them.

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"

namespace platform::linux_backend {

inline constexpr const char* kPlasmaKeyboardName = "org.kde.keyboard";
inline constexpr const char* kPlasmaLayoutsPath = "/Layouts";
inline constexpr const char* kPlasmaLayoutsInterface = "org.kde.KeyboardLayouts";

// "de" and "nodeadkeys" -> "de(nodeadkeys)"; "us" and "" -> "us".
std::string plasmaLayoutName(const std::string& layout, const std::string& variant);

// The language an XKB layout ("us", "kr", "de") is for, where its name says
// so plainly ("us" and "gb" are "en", "kr" is "ko"); "" for one not known.
// The sway framework names its layouts alike.
std::string languageOfXkbLayout(const std::string& layout);

// getLayoutsList's answer, a(sss) of layout, variant and display name, as
// the user's layouts in the user's order; nothing for another shape.
std::optional<std::vector<InputMethod>> readPlasmaLayouts(DBusMessage* reply);

}  // namespace platform::linux_backend
