// The conformance suite's driver on a real Mac: it acts on the logged-in
// user's own input sources through Text Input Sources directly, not through
// the platform layer under test. The screen and the frontmost application
// cannot be set from a test.

#include "testing/desktop_driver.h"

#include "platform/macos/core_foundation_values.h"
#include "platform/macos/frameworks.h"

namespace testing_support {
namespace {

using platform::macos::adoptCF;
using platform::macos::CFOwned;
using platform::macos::desktopConstant;
using platform::macos::desktopFunction;

std::string idOf(TISInputSourceRef source) {
  static const auto getProperty =
      desktopFunction<decltype(&::TISGetInputSourceProperty)>("TISGetInputSourceProperty");
  CFStringRef key = desktopConstant<CFStringRef>("kTISPropertyInputSourceID", nullptr);
  if (getProperty == nullptr || key == nullptr || source == nullptr) return "";
  return platform::macos::stringFromCF(static_cast<CFTypeRef>(getProperty(source, key)))
      .value_or("");
}

// A palette (the character viewer) is enabled like a keyboard source but is
// none, and the programs never offer it.
bool isKeyboardSource(TISInputSourceRef source) {
  static const auto getProperty =
      desktopFunction<decltype(&::TISGetInputSourceProperty)>("TISGetInputSourceProperty");
  CFStringRef key = desktopConstant<CFStringRef>("kTISPropertyInputSourceCategory", nullptr);
  CFStringRef keyboard = desktopConstant<CFStringRef>("kTISCategoryKeyboardInputSource", nullptr);
  if (getProperty == nullptr || key == nullptr || keyboard == nullptr || source == nullptr)
    return false;
  auto category = static_cast<CFTypeRef>(getProperty(source, key));
  return category != nullptr && CFEqual(category, keyboard);
}

// Calls `use` with the source named `id` among the installed ones.
template <typename Use>
bool withSource(const std::string& id, bool includeAllInstalled, Use use) {
  static const auto createList =
      desktopFunction<decltype(&::TISCreateInputSourceList)>("TISCreateInputSourceList");
  if (createList == nullptr) return false;
  CFOwned<CFArrayRef> list = adoptCF(createList(nullptr, includeAllInstalled));
  if (!list) return false;
  for (CFIndex index = 0, count = CFArrayGetCount(list.get()); index < count; ++index) {
    auto source = static_cast<TISInputSourceRef>(
        const_cast<void*>(CFArrayGetValueAtIndex(list.get(), index)));
    if (idOf(source) == id) return use(source);
  }
  return false;
}

class MacDesktopDriver : public DesktopDriver {
 public:
  std::string koreanInputMethod() const override {
    return "com.apple.inputmethod.Korean.2SetKorean";
  }
  std::string englishLayout() const override { return "com.apple.keylayout.ABC"; }
  std::optional<InputMode> inputModeOfAMethod() const override {
    return InputMode{"com.apple.inputmethod.Korean.2SetKorean", "com.apple.inputmethod.Korean"};
  }
  // The character viewer is not named: selecting it opens its window on the
  // user's desktop, which the following tests would have to type around.

  std::vector<std::string> enabledIds() override {
    static const auto createList =
        desktopFunction<decltype(&::TISCreateInputSourceList)>("TISCreateInputSourceList");
    std::vector<std::string> ids;
    if (createList == nullptr) return ids;
    CFOwned<CFArrayRef> list = adoptCF(createList(nullptr, false));
    if (!list) return ids;
    for (CFIndex index = 0, count = CFArrayGetCount(list.get()); index < count; ++index) {
      auto source = static_cast<TISInputSourceRef>(
          const_cast<void*>(CFArrayGetValueAtIndex(list.get(), index)));
      std::string id = idOf(source);
      if (!id.empty() && isKeyboardSource(source)) ids.push_back(id);
    }
    return ids;
  }

  bool selectAsUser(const std::string& id) override {
    static const auto select =
        desktopFunction<decltype(&::TISSelectInputSource)>("TISSelectInputSource");
    if (select == nullptr) return false;
    return withSource(id, false, [](TISInputSourceRef source) { return select(source) == 0; });
  }

  std::string currentId() override {
    static const auto copyCurrent = desktopFunction<decltype(&::TISCopyCurrentKeyboardInputSource)>(
        "TISCopyCurrentKeyboardInputSource");
    if (copyCurrent == nullptr) return "";
    TISInputSourceRef current = copyCurrent();
    std::string id = idOf(current);
    if (current != nullptr) CFRelease(current);
    return id;
  }

  bool setEnabled(const std::string& id, bool enabled) override {
    static const auto enable =
        desktopFunction<decltype(&::TISEnableInputSource)>("TISEnableInputSource");
    static const auto disable =
        desktopFunction<decltype(&::TISDisableInputSource)>("TISDisableInputSource");
    if (enable == nullptr || disable == nullptr) return false;
    return withSource(id, true, [enabled](TISInputSourceRef source) {
      return (enabled ? enable(source) : disable(source)) == 0;
    });
  }

  // A Mac's own desktop may refuse to turn a source off for reasons of its
  // own (the last keyboard layout, settings managed for the user), which say
  // nothing of this code: the suite does not count on it there.
  bool canSetEnabled() const override { return false; }

  bool setMainScreen(const std::optional<platform::Rect>&) override { return false; }
  bool setFrontmost(const std::optional<pid_t>&) override { return false; }
};

}  // namespace

std::unique_ptr<DesktopDriver> makeDesktopDriver() { return std::make_unique<MacDesktopDriver>(); }

}  // namespace testing_support
