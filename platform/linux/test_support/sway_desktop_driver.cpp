// sway's layouts as their user drives them: switched by a command over
// sway's IPC as the user's key binding runs it, and the list changed as a
// reloaded config changes it (input type:keyboard xkb_layout and
// xkb_variant), by swaymsg, never through the layer under test.
//
// One sway serves every test of a session (scripts/im-session sway), so each
// driver starts by putting back the session's layouts and the first one.

#include <cstdlib>
#include <sstream>

#include "platform/linux/frameworks/sway/sway_layouts.h"
#include "platform/linux/test_support/enabled_list.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace testing_support {

namespace {

using nlohmann::json;

// The layouts the session configured, in order (scripts/im-session).
std::vector<std::string> sessionLayouts() {
  std::vector<std::string> names;
  const char* listed = std::getenv("IM_SESSION_ENGINES");
  std::istringstream words(listed != nullptr ? listed : "us kr");
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

RunResult swaymsg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {
      "-s", std::getenv("SWAYSOCK") != nullptr ? std::getenv("SWAYSOCK") : ""};
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/swaymsg", all);
}

class SwayDriver final : public DesktopDriver {
 public:
  SwayDriver() {
    std::vector<std::string> names = sessionLayouts();
    if (enabledIds() != names) writeLayouts(names);
    if (!names.empty() && currentId() != names.front()) selectAsUser(names.front());
  }

  // The Korean layout, as the host's Korean where no input method is.
  std::string koreanInputMethod() const override { return "kr"; }
  std::string englishLayout() const override { return "us"; }
  std::string unknownId() const override { return "de(no-such-variant)"; }

  std::vector<std::string> enabledIds() override {
    std::vector<std::string> ids;
    for (const auto& layout : keyboardLayouts()) ids.push_back(layout.name);
    return ids;
  }

  bool selectAsUser(const std::string& id) override {
    std::vector<std::string> ids = enabledIds();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != id) continue;
      return swaymsg({"input type:keyboard xkb_switch_layout " + std::to_string(i)}).exitStatus ==
                 0 &&
             currentId() == id;
    }
    return false;
  }

  std::string currentId() override {
    std::optional<platform::linux_backend::SwayKeyboard> keyboard = userKeyboard();
    if (!keyboard || !keyboard->activeIndex) return "";
    auto layouts = platform::linux_backend::swayLayouts(
        keyboard->layoutNames, platform::linux_backend::systemXkbDescriptions());
    return *keyboard->activeIndex < layouts.size() ? layouts[*keyboard->activeIndex].name : "";
  }

  bool setEnabled(const std::string& id, bool enabled) override {
    std::optional<std::vector<std::string>> ids = listWithEnabled(enabledIds(), id, enabled);
    return !ids || writeLayouts(*ids);
  }

  // sway knows the layouts its config lists, no others.
  bool knowsDisabledSources() const override { return false; }
  bool setMainScreen(const std::optional<platform::Rect>&) override { return false; }
  bool setFrontmost(const std::optional<pid_t>&) override { return false; }

 private:
  std::optional<platform::linux_backend::SwayKeyboard> userKeyboard() {
    RunResult inputs = swaymsg({"-r", "-t", "get_inputs"});
    return platform::linux_backend::userKeyboardOf(json::parse(inputs.out, nullptr, false));
  }

  std::vector<platform::linux_backend::InputMethod> keyboardLayouts() {
    std::optional<platform::linux_backend::SwayKeyboard> keyboard = userKeyboard();
    if (!keyboard) return {};
    return platform::linux_backend::swayLayouts(keyboard->layoutNames,
                                                platform::linux_backend::systemXkbDescriptions());
  }

  // "de(nodeadkeys)" is the layout de with the variant nodeadkeys. The
  // variants go first: a variant list longer than the layouts' is cut, a
  // shorter one filled with none.
  bool writeLayouts(const std::vector<std::string>& ids) {
    std::string layouts, variants;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) {
        layouts += ',';
        variants += ',';
      }
      size_t bracket = ids[i].find('(');
      layouts += ids[i].substr(0, bracket);
      if (bracket != std::string::npos)
        variants += ids[i].substr(bracket + 1, ids[i].size() - bracket - 2);
    }
    return swaymsg({"input type:keyboard xkb_variant \"" + variants + "\""}).exitStatus == 0 &&
           swaymsg({"input type:keyboard xkb_layout \"" + layouts + "\""}).exitStatus == 0 &&
           enabledIds() == ids;
  }
};

}  // namespace

std::unique_ptr<DesktopDriver> makeSwayDesktopDriver() { return std::make_unique<SwayDriver>(); }

}  // namespace testing_support
