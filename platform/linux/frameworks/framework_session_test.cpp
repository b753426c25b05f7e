// The linux backend on bad days, inside a private session
// (scripts/im-session): no framework daemon, a daemon that dies and comes
// back, engines the daemon does not have, an empty preload list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/main_loop.h"
#include "platform/source_naming.h"
#include "platform/text_input_sources.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

namespace test_support = platform::linux_backend::test_support;

using platform::linux_backend::test_support::enabledIds;
using platform::linux_backend::test_support::idOf;
using platform::linux_backend::test_support::runLoopUntil;

using platform::PropertyKey;
using platform::TISInputSourceRef;

// Fcitx5 keeps no item it lacks and lets a group be empty: its own cases
// are in fcitx5_framework_test.cpp.
bool inIBusSession() {
  // Matches the name exactly, so under another framework, or with the variable unset, the cases
  // about IBus's preload list are skipped.
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  return framework != nullptr && std::string(framework) == "ibus";
}

// Ends the session's framework daemon and starts it again when dropped.
class DaemonControl {
 public:
  // An unset IM_SESSION leaves script_ empty, which available() reports and the fixture turns into
  // a skip.
  DaemonControl() {
    const char* script = std::getenv("IM_SESSION");
    if (script != nullptr) script_ = script;
  }
  bool available() const { return !script_.empty(); }
  bool stop() { return run("stop"); }
  bool start() { return run("start"); }
  // Acts only while the last successful command was a stop, so a test that fails halfway still
  // gives the next one a running daemon, and a test that restarted it causes no second start.
  ~DaemonControl() {
    if (stopped_) start();
  }

 private:
  bool run(const std::string& command) {
    auto result = testing_support::run(script_, {command}, "", std::chrono::seconds(90));
    // A failed command leaves the flag alone: after a stop that worked and a start that did not,
    // it is still true and the destructor tries once more.
    if (result.exitStatus == 0) stopped_ = command == "stop";
    return result.exitStatus == 0;
  }
  std::string script_;
  bool stopped_ = false;
};

// Members are destroyed in reverse order, so the driver is gone before daemon_ may start the
// daemon again.
class FrameworkSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!daemon_.available()) GTEST_SKIP() << "needs scripts/im-session";
    driver_ = testing_support::makeDesktopDriver();
  }
  DaemonControl daemon_;
  std::unique_ptr<testing_support::DesktopDriver> driver_;
};

// With no framework held, each query makes the session search anew, so all of them have to come
// back empty without blocking. The fixture's DaemonControl restarts the daemon afterwards.
TEST_F(FrameworkSession, WithoutADaemonThereAreNoSourcesAndNothingHangs) {
  ASSERT_TRUE(daemon_.stop());
  EXPECT_TRUE(platform::TISCreateInputSourceList(false).empty());
  EXPECT_EQ(platform::TISCopyCurrentKeyboardInputSource(), nullptr);
  EXPECT_EQ(platform::linux_backend::sessionFramework(), nullptr);

  testing_support::TempHome home;
  auto current = testing_support::run(testing_support::programPath("zorvel"), {});
  EXPECT_EQ(current.exitStatus, 0);
  auto select = testing_support::run(testing_support::programPath("zorvel"), {"hangul"});
  // A refused selection also exits with 0; only the printed message tells it from a success.
  EXPECT_EQ(select.exitStatus, 0);
  EXPECT_EQ(select.out, "Input source hangul does not exist!\n");
}

// Follows the session through a loss: retire() announces both kinds of change and starts the
// rediscovery timer, and the framework found later is announced as both again, because observers
// last heard of none. Hence both waits want both counts above zero.
TEST_F(FrameworkSession, ADaemonThatComesBackIsFoundAndAnnounced) {
  ASSERT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->englishLayout());
  // Must exist before the daemon stops: retire() neither announces nor looks again when nobody
  // observes.
  test_support::ChangeCounts changes;

  ASSERT_TRUE(daemon_.stop());
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }))
      << "the lost daemon is announced";
  EXPECT_TRUE(platform::TISCreateInputSourceList(false).empty());

  // Zeroed before the start, so that the counts from the loss cannot satisfy the second wait.
  changes.selection = changes.enabled = 0;
  ASSERT_TRUE(daemon_.start());
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }))
      << "the daemon that came back is announced";
  EXPECT_EQ(enabledIds(), driver_->enabledIds());

  // And it is observed as before: a user's switch reaches the observer.
  changes.selection = 0;
  ASSERT_TRUE(driver_->selectAsUser(driver_->koreanInputMethod()));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0; }));
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->koreanInputMethod());
}

TEST_F(FrameworkSession, TheResidentServerOutlivesTheDaemon) {
  testing_support::TempHome home;
  const std::string zorvel = testing_support::programPath("zorvel");
  const std::string korean = driver_->koreanInputMethod();
  testing_support::run(zorvel, {});
  // The first run's output is ignored and later runs are repeated, so an answer that is not ready
  // at once fails nothing.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::run(zorvel, {}).out == driver_->englishLayout() + "\n"; }));

  ASSERT_TRUE(daemon_.stop());
  // Not retried: the first run after the stop must already print an empty name, not the layout
  // known before.
  EXPECT_EQ(testing_support::run(zorvel, {}).out, "\n");
  EXPECT_EQ(testing_support::run(zorvel, {korean}).out,
            "Input source " + korean + " does not exist!\n");

  ASSERT_TRUE(daemon_.start());
  // Retried as a pair. Until the framework is found again, the program prints that the source does
  // not exist, so its output is not empty; a selection that works prints nothing, and the driver
  // must then agree on the current source.
  EXPECT_TRUE(testing_support::eventually([&] {
    return testing_support::run(zorvel, {korean}).out.empty() && driver_->currentId() == korean;
  }));
  EXPECT_EQ(testing_support::run(zorvel, {}).out, korean + "\n");
}

TEST_F(FrameworkSession, AnEngineTheDaemonLacksIsNeitherListedNorSelected) {
  if (!inIBusSession()) GTEST_SKIP() << "IBus's preload list";
  const std::string unknown = driver_->unknownId();
  ASSERT_TRUE(driver_->setEnabled(unknown, true));
  // IBus keeps the unknown name in its list, unlike Fcitx5. Only once the driver reads it back
  // does its absence from the backend's list prove that the backend left it out.
  ASSERT_TRUE(testing_support::eventually([&] {
    auto ids = driver_->enabledIds();
    return std::find(ids.begin(), ids.end(), unknown) != ids.end();
  }));
  auto ids = enabledIds();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), unknown), ids.end());
  // Keeps the check above from passing merely because the whole list is empty.
  EXPECT_FALSE(ids.empty());

  auto* framework = platform::linux_backend::sessionFramework();
  ASSERT_NE(framework, nullptr);
  EXPECT_FALSE(framework->selectInputMethod(unknown));
  EXPECT_EQ(driver_->currentId(), driver_->englishLayout());

  testing_support::TempHome home;
  auto select = testing_support::run(testing_support::programPath("zorvel"), {unknown});
  EXPECT_EQ(select.out, "Input source " + unknown + " does not exist!\n");
  EXPECT_EQ(driver_->currentId(), driver_->englishLayout());
}

TEST_F(FrameworkSession, AnEmptyPreloadListLeavesTheGlobalEngineAlone) {
  if (!inIBusSession()) GTEST_SKIP() << "IBus's preload list";
  for (const auto& id : driver_->enabledIds()) ASSERT_TRUE(driver_->setEnabled(id, false));
  ASSERT_TRUE(testing_support::eventually([&] { return driver_->enabledIds().empty(); }));
  // Here an empty list still yields one source, the engine in use, where an empty Fcitx5 group
  // yields none.
  EXPECT_EQ(enabledIds(), std::vector<std::string>{driver_->englishLayout()});
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->englishLayout());
}

TEST_F(FrameworkSession, EnabledSetChangesReachObservers) {
  test_support::ChangeCounts changes;
  ASSERT_TRUE(driver_->setEnabled(driver_->koreanInputMethod(), false));
  EXPECT_TRUE(runLoopUntil([&] { return changes.enabled > 0; }));
  // Read straight after the announcement, without a retry: the backend must already give the new
  // set when it tells observers of the change.
  auto ids = enabledIds();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), driver_->koreanInputMethod()), ids.end());
}

// The host's English source: a real English layout wherever the user listed
// it; only without one, an engine's Latin mode, the Korean engine's first.
TEST_F(FrameworkSession, ALatinModeIsEnglishOnlyWithoutAnEnglishLayout) {
  if (!inIBusSession()) GTEST_SKIP() << "IBus's preload list";
  // Read before the loop below changes the list; the cases for engines that not every session has
  // depend on it.
  const std::vector<std::string> engines = driver_->enabledIds();
  auto have = [&](const char* engine) {
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
  };
  // The ids to enable, in the user's order, and the whole list of English ids expected for them,
  // the preferred one first.
  struct Case {
    std::vector<std::string> enabled;
    std::vector<std::string> english;
  };
  // The US layout leads each expected list, even where it is not enabled. With "hangul" and
  // "xkb:gb::eng", the British layout follows and the Latin mode is left out; with "hangul" alone,
  // "hangul@latin" follows instead.
  std::vector<Case> cases = {
      {{"hangul", "xkb:gb::eng"}, {"xkb:us::eng", "xkb:gb::eng"}},
      {{"hangul", "xkb:us::eng"}, {"xkb:us::eng"}},
      {{"hangul"}, {"xkb:us::eng", "hangul@latin"}},
  };
  // Here "anthy" is enabled first, yet "hangul@latin" is expected before "anthy@latin": the Korean
  // engine's place does not depend on the user's order.
  if (have("anthy"))
    cases.push_back({{"anthy", "hangul"}, {"xkb:us::eng", "hangul@latin", "anthy@latin"}});
  // ibus-mozc's direct input, not its own Latin mode, which composes.
  if (have("mozc-jp"))
    cases.push_back({{"mozc-jp", "hangul"}, {"xkb:us::eng", "hangul@latin", "mozc-jp@latin"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled.front() + ", " + c.enabled.back());
    // Clears the list before filling it, so that nothing of the previous case remains and the
    // order is the one written in the case.
    for (const std::string& id : driver_->enabledIds()) ASSERT_TRUE(driver_->setEnabled(id, false));
    for (const std::string& id : c.enabled) ASSERT_TRUE(driver_->setEnabled(id, true));
    EXPECT_TRUE(testing_support::eventually([&] {
      return platform::preferredEnglishSourceIds() == c.english;
    })) << ::testing::PrintToString(platform::preferredEnglishSourceIds());
  }
  // A new driver puts back the session's engines, and the next test finds
  // them once IBus's configuration reads them back.
  driver_ = testing_support::makeDesktopDriver();
  // The last case, whichever ran, expects "hangul@latin" as well, so a list of the US layout alone
  // cannot be left over from it.
  EXPECT_TRUE(testing_support::eventually([&] {
    return platform::preferredEnglishSourceIds() == std::vector<std::string>{"xkb:us::eng"};
  }));
}

// The host's English is the US layout under the name the session's
// framework gives it (GNOME Shell's is whichever the user listed first:
// gnome_shell_framework_test.cpp).
TEST(SourceNaming, PrefersTheUSLayoutUnderTheFrameworksName) {
  // A plain TEST has no fixture to skip for it, so it reads the framework's name itself; a name
  // without an entry in the map skips it.
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  const std::map<std::string, std::string> english = {{"ibus", "xkb:us::eng"},
                                                      {"fcitx5", "keyboard-us"}};
  auto found = english.find(framework != nullptr ? framework : "");
  if (found == english.end()) GTEST_SKIP() << "needs an IBus or Fcitx5 session";
  // Compares the whole list, so a Latin mode or a second layout beside the US one would fail it.
  EXPECT_EQ(platform::preferredEnglishSourceIds(), std::vector<std::string>{found->second});
}

}  // namespace
