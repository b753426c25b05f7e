// The stand-in desktop's driver for the platform conformance suite: a fresh,
// seeded desktop under the test's home directory.

#include "testing/desktop_driver.h"

#include "platform/sim/sim_control.h"
#include "platform/text_input_sources.h"

namespace testing_support {

namespace {

class SimDriver : public DesktopDriver {
 public:
  // Runs before the suite can ask anything, so the ids below are looked up on the desktop that
  // reset() leaves. They have to match ids in defaultDesktop().
  SimDriver() { platform::sim::reset(); }

  std::string koreanInputMethod() const override {
    return "com.apple.inputmethod.Korean.2SetKorean";
  }
  std::string englishLayout() const override { return "com.apple.keylayout.ABC"; }
  std::optional<InputMode> inputModeOfAMethod() const override {
    // The mode comes first, then the method it belongs to. canBecomeCurrent() refuses the mode
    // while that method is disabled.
    return InputMode{"com.apple.inputmethod.Korean.2SetKorean", "com.apple.inputmethod.Korean"};
  }
  std::string palette() const override { return "com.apple.CharacterPaletteIM"; }

  std::vector<std::string> enabledIds() override {
    std::vector<std::string> ids;
    // A source with no selectCapable value counts as not selectable. Of the nine sources in
    // defaultDesktop() six pass: the Korean method is not selectable, the palette has another
    // category and the U.S. layout is disabled. A mode is listed even when its method is disabled.
    for (const auto& source : platform::sim::sources())
      if (source.enabled && source.id && source.selectCapable.value_or(false) &&
          source.category == platform::kTISCategoryKeyboardInputSource)
        ids.push_back(*source.id);
    return ids;
  }

  bool selectAsUser(const std::string& id) override { return platform::sim::selectAsUser(id); }
  std::string currentId() override { return platform::sim::currentId(); }
  bool setEnabled(const std::string& id, bool enabled) override {
    return platform::sim::setEnabled(id, enabled);
  }
  bool setMainScreen(const std::optional<platform::Rect>& visibleFrame) override {
    platform::sim::setMainScreen(visibleFrame);
    return true;
  }
  bool setFrontmost(const std::optional<pid_t>& pid) override {
    platform::sim::setFrontmost(pid);
    return true;
  }
};

}  // namespace

std::unique_ptr<DesktopDriver> makeDesktopDriver() { return std::make_unique<SimDriver>(); }

}  // namespace testing_support
