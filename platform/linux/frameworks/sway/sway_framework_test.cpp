// sway's keyboard layouts as the session's framework, inside
// scripts/im-session sway (headless sway with the layouts us, kr, de,
// de(nodeadkeys) on a virtual keyboard, and no input method): listed,
// switched by zorvel and by the user (a command over sway's IPC, as the
// user's key binding runs it), a changed list heard, the host's "changed"
// with its "browserFront" from sway's tree, and a stopped compositor
// bounded. Inside scripts/im-session sway_fcitx5: Fcitx5 is the framework,
// the layouts stand in while it is gone, and it takes over again. And the
// naming of sway's layouts, without a session.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_program_test_support.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/frameworks/sway/sway_layouts.h"
#include "platform/linux/test_support/beside_fcitx5_test_support.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/linux/test_support/layouts_test_support.h"
#include "platform/linux/test_support/test_window.h"
#include "platform/paths.h"
#include "platform/text_input_sources.h"
#include "testing/bounds.h"
#include "testing/programs.h"

namespace {

using host::test_support::Host;
using nlohmann::json;
using platform::linux_backend::FrameworkKind;
using platform::linux_backend::test_support::besideFcitx5;
using platform::linux_backend::test_support::ChangeCounts;
using platform::linux_backend::test_support::enabledIds;
using platform::linux_backend::test_support::expectFcitx5TakesOverFrom;
using platform::linux_backend::test_support::expectTheUsersLayoutsAreTheSources;
using platform::linux_backend::test_support::expectTheUsersSwitchIsAnnouncedAndKnown;
using platform::linux_backend::test_support::expectZorvelSwitchesAndReadsTheLayout;
using platform::linux_backend::test_support::idOf;
using platform::linux_backend::test_support::runLoopUntil;
using platform::linux_backend::test_support::sessionPid;
using platform::linux_backend::test_support::showWindow;
using testing_support::eventually;
using testing_support::programPath;
using testing_support::run;

namespace sway = platform::linux_backend;

const char kRules[] = R"(<?xml version="1.0"?>
<xkbConfigRegistry version="1.1">
  <modelList><model><configItem><name>pc105</name><description>Generic 105-key PC</description></configItem></model></modelList>
  <layoutList>
    <layout>
      <configItem><name>us</name><shortDescription>en</shortDescription><description>English (US)</description></configItem>
      <variantList>
        <variant><configItem><name>intl</name><description>English (US, intl., with dead keys)</description></configItem></variant>
      </variantList>
    </layout>
    <layout>
      <configItem><name>de</name><description>German</description></configItem>
      <variantList>
        <variant><configItem><name>nodeadkeys</name><description>German (no dead keys)</description></configItem></variant>
      </variantList>
    </layout>
    <layout><configItem><name>kr</name><description>Korean</description></configItem></layout>
    <layout><configItem><name>ba</name><description>Bosnian (&quot;US&quot; &amp; &lt;dead&gt; keys)</description></configItem></layout>
  </layoutList>
  <optionList><group><configItem><name>grp</name><description>Switching to another layout</description></configItem></group></optionList>
</xkbConfigRegistry>
)";

TEST(SwayLayoutNames, EachDescriptionNamesItsLayoutAndVariant) {
  sway::XkbDescriptions descriptions = sway::readXkbDescriptions(kRules);
  struct Case {
    std::string description;
    std::optional<std::string> name;
  } cases[] = {{"English (US)", "us"},
               {"English (US, intl., with dead keys)", "us(intl)"},
               {"German", "de"},
               {"German (no dead keys)", "de(nodeadkeys)"},
               {"Korean", "kr"},
               {"Generic 105-key PC", std::nullopt},
               {"Switching to another layout", std::nullopt}};
  for (const Case& c : cases) {
    auto found = descriptions.find(c.description);
    std::optional<std::string> name;
    if (found != descriptions.end()) name = found->second;
    EXPECT_EQ(name, c.name) << c.description;
  }
  EXPECT_EQ(descriptions.count("Bosnian (\"US\" & <dead> keys)"), 1u) << "entities read";
}

TEST(SwayLayoutNames, TheLayoutsAsSources) {
  sway::XkbDescriptions descriptions = sway::readXkbDescriptions(kRules);
  std::vector<sway::InputMethod> layouts = sway::swayLayouts(
      {"English (US)", "Korean", "German", "German (no dead keys)", "German", "Klingon"},
      descriptions);
  struct Case {
    std::string name, language, displayName;
  } cases[] = {{"us", "en", "English (US)"}, {"kr", "ko", "Korean"},
               {"de", "de", "German"},       {"de(nodeadkeys)", "de", "German (no dead keys)"},
               {"de#5", "de", "German"},     {"Klingon", "", "Klingon"}};
  ASSERT_EQ(layouts.size(), std::size(cases));
  for (size_t i = 0; i < layouts.size(); ++i) {
    EXPECT_EQ(layouts[i].name, cases[i].name);
    EXPECT_EQ(layouts[i].language, cases[i].language) << cases[i].name;
    EXPECT_EQ(layouts[i].displayName, cases[i].displayName);
    EXPECT_TRUE(layouts[i].isKeyboardLayout);
  }
}

// Virtual keyboards (an input method's, a test's) carry their client's
// keymap: a real keyboard's layouts are the user's where there is one.
TEST(SwayLayoutNames, TheUsersKeyboardIsARealOneWhereThereIsOne) {
  auto keyboard = [](const char* identifier, std::vector<std::string> names, int index) {
    return json{{"identifier", identifier},
                {"type", "keyboard"},
                {"xkb_layout_names", names},
                {"xkb_active_layout_index", index}};
  };
  json pointer = {{"identifier", "2:7:SynPS/2_Synaptics_TouchPad"}, {"type", "pointer"}};
  json virtualKeyboard = keyboard("0:0:virtual_keyboard", {"English (US)"}, 0);
  json real = keyboard("1:1:AT_Translated_Set_2_keyboard", {"English (US)", "German"}, 1);
  struct Case {
    const char* name;
    json inputs;
    std::optional<std::string> identifier;
    uint32_t index;
  } cases[] = {
      {"a real keyboard after a virtual one", json{pointer, virtualKeyboard, real},
       "1:1:AT_Translated_Set_2_keyboard", 1},
      {"virtual keyboards alone", json{virtualKeyboard, pointer}, "0:0:virtual_keyboard", 0},
      {"no keyboard", json{pointer}, std::nullopt, 0},
      {"not a list", json::object(), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::optional<sway::SwayKeyboard> found = sway::userKeyboardOf(c.inputs);
    ASSERT_EQ(found ? std::optional<std::string>(found->identifier) : std::nullopt, c.identifier)
        << c.name;
    if (found) {
      EXPECT_EQ(found->activeIndex, c.index) << c.name;
    }
  }
}

bool inLayoutsSession() {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  return framework != nullptr && std::string(framework) == "sway";
}

// What the user's key binding does: a command over sway's IPC, from a
// process of its own.
bool swaymsg(const std::string& command) {
  return run("/usr/bin/swaymsg", {"-s", std::getenv("SWAYSOCK"), command}).exitStatus == 0;
}

std::optional<uint32_t> swayLayout() {
  auto inputs = run("/usr/bin/swaymsg", {"-s", std::getenv("SWAYSOCK"), "-r", "-t", "get_inputs"});
  std::optional<sway::SwayKeyboard> keyboard =
      sway::userKeyboardOf(json::parse(inputs.out, nullptr, false));
  if (!keyboard) return std::nullopt;
  return keyboard->activeIndex;
}

class SwayLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inLayoutsSession()) GTEST_SKIP() << "runs inside scripts/im-session sway";
    ASSERT_TRUE(swaymsg("input type:keyboard xkb_switch_layout 0"));
  }
  testing_support::TempHome home_;
};

TEST_F(SwayLayouts, TheUsersLayoutsAreTheSources) {
  expectTheUsersLayoutsAreTheSources(FrameworkKind::sway);
}

TEST_F(SwayLayouts, ZorvelSwitchesAndReadsSwaysLayout) {
  expectZorvelSwitchesAndReadsTheLayout(swayLayout);
}

TEST_F(SwayLayouts, TheUsersSwitchIsAnnouncedAndKnown) {
  expectTheUsersSwitchIsAnnouncedAndKnown([](uint32_t index) {
    return swaymsg("input type:keyboard xkb_switch_layout " + std::to_string(index));
  });
}

// The user's config reloaded with other layouts: a new keymap, whose first
// layout sway makes active.
TEST_F(SwayLayouts, AChangedListIsAnnouncedAndKnown) {
  ChangeCounts changes;
  ASSERT_TRUE(swaymsg("input type:keyboard xkb_switch_layout 1"));
  ASSERT_EQ(enabledIds(), (std::vector<std::string>{"us", "kr", "de", "de(nodeadkeys)"}));
  ASSERT_TRUE(swaymsg("input type:keyboard xkb_layout \"de,us\""));
  ASSERT_TRUE(swaymsg("input type:keyboard xkb_variant \"nodeadkeys,\""));
  EXPECT_TRUE(runLoopUntil([&] {
    return changes.enabled > 0 && enabledIds() == std::vector<std::string>{"de(nodeadkeys)", "us"};
  }));
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), "de(nodeadkeys)");
  EXPECT_GT(changes.selection, 0);
  ASSERT_TRUE(swaymsg("input type:keyboard xkb_variant \",,,nodeadkeys\""));
  ASSERT_TRUE(swaymsg("input type:keyboard xkb_layout \"us,kr,de,de\""));
  EXPECT_TRUE(runLoopUntil([&] {
    return enabledIds() == std::vector<std::string>{"us", "kr", "de", "de(nodeadkeys)"};
  }));
}

// With no Korean input method, the host's Korean is the Korean layout; the
// user's switch to it and the host's own back to English are both
// "changed". No window has the focus: nothing is in front of the browser.
TEST_F(SwayLayouts, TheHostReportsLayoutChanges) {
  Host host;
  host.request({{"cmd", "hello"}});
  json hello = host.readMessage();
  EXPECT_EQ(hello.value("en", ""), "us") << hello.dump();
  EXPECT_EQ(hello.value("ko", ""), "kr") << hello.dump();
  ASSERT_TRUE(swaymsg("input type:keyboard xkb_switch_layout 1"));
  json changed = host.readMessage();
  EXPECT_EQ(changed.value("type", ""), "changed") << changed.dump();
  EXPECT_EQ(changed.value("lang", ""), "ko") << changed.dump();
  EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
  EXPECT_EQ(changed.value("browserFront", false), true) << changed.dump();
  host.request({{"cmd", "set"}, {"lang", "en"}, {"id", 1}});
  std::map<std::string, json> replies = host.readTwoMessages();
  EXPECT_EQ(replies["set"].value("switched", false), true) << replies["set"].dump();
  EXPECT_EQ(replies["changed"].value("lang", ""), "en") << replies["changed"].dump();
  EXPECT_EQ(replies["changed"].value("byUser", true), false) << replies["changed"].dump();
  EXPECT_EQ(swayLayout(), 0u);
}

// Another application's window in front (a Wayland one, then an Xwayland
// one): the browser (the host's parent, here the test) is not.
TEST_F(SwayLayouts, TheHostSeesAnotherApplicationInFront) {
  Host host;
  host.request({{"cmd", "hello"}});
  host.readMessage();
  struct Case {
    const char* backend;
    uint32_t layout;
    const char* lang;
  } cases[] = {{"wayland", 1, "ko"}, {"x11", 0, "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    auto window = showWindow(c.backend);
    ASSERT_TRUE(eventually(
        [&] {
          auto tree = run("/usr/bin/swaymsg", {"-s", std::getenv("SWAYSOCK"), "-t", "get_tree"});
          return tree.out.find("\"pid\": " + std::to_string(window->pid())) != std::string::npos;
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(swaymsg("input type:keyboard xkb_switch_layout " + std::to_string(c.layout)));
    json changed = host.readMessage();
    EXPECT_EQ(changed.value("lang", ""), c.lang) << changed.dump();
    EXPECT_EQ(changed.value("browserFront", true), false) << changed.dump();
  }
}

// A stopped compositor answers nothing: a query costs at most the call
// bound, a switch is not reported as done, and zorvel says so.
TEST_F(SwayLayouts, AStoppedCompositorHoldsZorvelNoLongerThanTheBound) {
  pid_t compositor = sessionPid("sway");
  ASSERT_GT(compositor, 0);
  ASSERT_EQ(kill(compositor, SIGSTOP), 0);
  testing_support::RunResult query, select;
  auto queryTime = testing_support::timeOf([&] { query = run(programPath("zorvel"), {}); });
  auto selectTime = testing_support::timeOf([&] { select = run(programPath("zorvel"), {"de"}); });
  kill(compositor, SIGCONT);
  auto bound = std::chrono::milliseconds(platform::linux_backend::dbus::kCallTimeoutMs) +
               testing_support::kBoundSlack;
  // Each program asks a few times: the first waits its bound, the rest
  // within the quiet time after it ask nothing.
  EXPECT_LE(queryTime, bound + std::chrono::milliseconds(100));
  EXPECT_LE(selectTime, bound + std::chrono::milliseconds(100));
  EXPECT_EQ(select.out,
            "Input source de not selected yet: the input method service does not answer!\n");
  EXPECT_EQ(select.exitStatus, 0);
}

// Switches asked of a compositor that stopped after the resident server
// found it: the first waits its bound, the next, within the quiet time
// after it, is sent without waiting; neither is reported as done, and sway
// carries both out in turn when it goes on, so the last one stands.
TEST_F(SwayLayouts, TheLastSwitchAskedOfAStoppedCompositorStands) {
  // The server listens once it has read the sources: every call after is
  // forwarded to it.
  run(programPath("zorvel"), {});
  ASSERT_TRUE(eventually(
      [] { return std::filesystem::is_socket(platform::stateDirectory() + "/zorvel/sock"); }));
  ASSERT_EQ(run(programPath("zorvel"), {}).out, "us\n");
  pid_t compositor = sessionPid("sway");
  ASSERT_GT(compositor, 0);
  ASSERT_EQ(kill(compositor, SIGSTOP), 0);
  testing_support::RunResult first = run(programPath("zorvel"), {"de"});
  testing_support::RunResult last = run(programPath("zorvel"), {"kr"});
  kill(compositor, SIGCONT);
  EXPECT_EQ(first.out,
            "Input source de not selected yet: the input method service does not answer!\n");
  EXPECT_EQ(last.out,
            "Input source kr not selected yet: the input method service does not answer!\n");
  EXPECT_TRUE(eventually([] { return swayLayout() == 1u; }));
  EXPECT_TRUE(eventually([] { return run(programPath("zorvel"), {}).out == "kr\n"; }));
}

// "$IM_SESSION" stop and start: sway ends, which its observers hear as a
// change of both, and starts again at the same socket, where it is found
// again with its layouts. Its Xwayland may come back on another display than
// the session's DISPLAY: the restarts run in a session of their own.
class SwayLayoutsRestart : public SwayLayouts {};

TEST_F(SwayLayoutsRestart, ARestartedCompositorIsFoundAgain) {
  ChangeCounts changes;
  ASSERT_EQ(enabledIds().size(), 4u);
  ASSERT_EQ(run(std::getenv("IM_SESSION"), {"stop"}, "", std::chrono::seconds(90)).exitStatus, 0);
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }));
  EXPECT_TRUE(enabledIds().empty());
  changes.selection = changes.enabled = 0;
  ASSERT_EQ(run(std::getenv("IM_SESSION"), {"start"}, "", std::chrono::seconds(90)).exitStatus, 0);
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }));
  EXPECT_EQ(enabledIds(), (std::vector<std::string>{"us", "kr", "de", "de(nodeadkeys)"}));
  EXPECT_EQ(run(programPath("zorvel"), {"de"}).exitStatus, 0);
  EXPECT_EQ(swayLayout(), 2u);
}

TEST(SwayBesideFcitx5, FcitxIsTheFrameworkAndTakesOverAgainWhenItComesBack) {
  if (!besideFcitx5("sway")) GTEST_SKIP() << "runs inside scripts/im-session sway_fcitx5";
  expectFcitx5TakesOverFrom(FrameworkKind::sway);
}

}  // namespace
