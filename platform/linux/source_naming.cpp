// The host's Korean and English sources under the names of the framework the
// session runs: IBus and Fcitx5 name their engines differently, GNOME Shell's
// English layout is whichever the user listed first, and a Korean keyboard
// layout types Latin letters like any other layout.

#include "platform/source_naming.h"

#include "platform/linux/input_method_framework.h"
#include "platform/text_input_sources.h"

namespace platform {

namespace {

// The shell names a layout's language as IBus does ("en"), or, when IBus
// does not describe the layout, by the layout's ISO 639 code ("eng").
bool isEnglish(const std::string& language) {
  return language == "en" || language == "eng" || language.rfind("en_", 0) == 0;
}

// The first English keyboard layout of the shell's list.
std::optional<std::string> firstEnglishShellLayout(linux_backend::InputMethodFramework& shell) {
  std::optional<std::vector<linux_backend::InputMethod>> sources = shell.enabledInputMethods();
  if (!sources) return std::nullopt;
  for (const auto& source : *sources) {
    if (source.isKeyboardLayout && isEnglish(source.language)) return source.name;
  }
  return std::nullopt;
}

}  // namespace

bool isPreferredKoreanSource(const std::string&, const std::string& type) {
  // The Korean input method (IBus's and Fcitx5's "hangul"), never a layout.
  return type != kTISTypeKeyboardLayout;
}

std::vector<std::string> preferredEnglishSourceIds() {
  linux_backend::InputMethodFramework* framework = linux_backend::sessionFramework();
  if (framework != nullptr) {
    switch (framework->kind()) {
      case linux_backend::FrameworkKind::fcitx5:
        return {"keyboard-us"};
      case linux_backend::FrameworkKind::gnomeShell:
        if (std::optional<std::string> layout = firstEnglishShellLayout(*framework))
          return {*layout};
        break;
      case linux_backend::FrameworkKind::ibus:
        break;
    }
  }
  return {"xkb:us::eng"};
}

bool countsAsEnglishLayout(const std::string&, const std::string& type) {
  // Any keyboard layout types Latin letters for the host's purposes.
  return type == kTISTypeKeyboardLayout;
}

}  // namespace platform
