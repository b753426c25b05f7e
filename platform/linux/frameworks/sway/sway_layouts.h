#pragma once
// sway's keyboard layouts as GET_INPUTS gives them: for each keyboard, the
// layouts' descriptive names only ("English (US)", "German (no dead keys)")
// and the index of the active one. A layout is named here as on Plasma, by
// its XKB layout with the variant in brackets ("us", "de(nodeadkeys)"),
// found by its description in XKB's rules file (evdev.xml), where each
// name sway gives is one <description>.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/frameworks/input_method_framework.h"

namespace platform::linux_backend {

// One keyboard of GET_INPUTS (or of an input event).
struct SwayKeyboard {
  std::string identifier;  // "1:1:AT_Translated_Set_2_keyboard", "0:0:virtual_keyboard"
  std::vector<std::string> layoutNames;
  std::optional<uint32_t> activeIndex;
};

// Every virtual keyboard has this identifier (an input method's, a remote
// desktop's, a test's): its keymap is its client's, not the user's.
inline constexpr const char* kSwayVirtualKeyboard = "0:0:virtual_keyboard";

// The keyboard of an input object; nothing for another input or shape.
std::optional<SwayKeyboard> swayKeyboardOf(const nlohmann::json& input);

// The keyboard whose layouts are the user's, from GET_INPUTS' reply: the
// first real keyboard with layouts, else the first virtual one; nothing
// when there is no keyboard, or the reply has another shape.
std::optional<SwayKeyboard> userKeyboardOf(const nlohmann::json& inputs);

// XKB's layouts and variants by their descriptions, as the rules file
// (evdev.xml) lists them: "German (no dead keys)" -> "de(nodeadkeys)".
using XkbDescriptions = std::map<std::string, std::string>;
XkbDescriptions readXkbDescriptions(const std::string& rulesXml);

// The rules file's descriptions on this machine ($XKB_CONFIG_ROOT, else
// /usr/share/X11/xkb), read once.
const XkbDescriptions& systemXkbDescriptions();

// The layouts as sources: named by `descriptions` (a name not found there
// is its own identifier), the same name twice told apart by its place
// ("de#4"), the language that of the XKB layout.
std::vector<InputMethod> swayLayouts(const std::vector<std::string>& layoutNames,
                                     const XkbDescriptions& descriptions);

}  // namespace platform::linux_backend
