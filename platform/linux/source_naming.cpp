// The host's Korean and English sources under the names of the framework the
// session runs: IBus and Fcitx5 name their engines differently, and a Korean
// keyboard layout there types Latin letters like any other layout.

#include "platform/source_naming.h"

#include "platform/linux/input_method_framework.h"
#include "platform/text_input_sources.h"

namespace platform {

namespace {

std::optional<linux_backend::FrameworkKind> frameworkKind() {
  linux_backend::InputMethodFramework* framework = linux_backend::sessionFramework();
  if (framework == nullptr) return std::nullopt;
  return framework->kind();
}

}  // namespace

bool isPreferredKoreanSource(const std::string&, const std::string& type) {
  // The Korean input method (IBus's and Fcitx5's "hangul"), never a layout.
  return type != kTISTypeKeyboardLayout;
}

std::vector<std::string> preferredEnglishSourceIds() {
  if (frameworkKind() == linux_backend::FrameworkKind::fcitx5) return {"keyboard-us"};
  return {"xkb:us::eng"};
}

bool countsAsEnglishLayout(const std::string&, const std::string& type) {
  // Any keyboard layout types Latin letters for the host's purposes.
  return type == kTISTypeKeyboardLayout;
}

}  // namespace platform
