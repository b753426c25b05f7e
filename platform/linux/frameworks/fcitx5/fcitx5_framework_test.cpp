// The linux backend on what only Fcitx5 does, inside a private Fcitx5
// session (scripts/im-session fcitx5): names it ignores without a word, an
// empty group, a switch to another group, and its names for the host's
// Korean and English.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/fcitx5/fcitx5.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/source_naming.h"
#include "platform/text_input_sources.h"
#include "testing/desktop_driver.h"
#include "testing/main_loop_runner.h"
#include "testing/programs.h"

namespace {

using platform::linux_backend::test_support::enabledIds;
using platform::linux_backend::test_support::idOf;

namespace dbus = platform::linux_backend::dbus;
using platform::PropertyKey;
using platform::TISInputSourceRef;

// An unset variable counts as no Fcitx5 session. The null test has to come first, because a
// std::string cannot be built from a null pointer.
bool inFcitx5Session() {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  return framework != nullptr && std::string(framework) == "fcitx5";
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A group beside the session's own, made and dropped as Fcitx5's settings
// would, over a connection of the test's own.
class SpareGroup {
 public:
  static constexpr const char* kName = "Spare";

  // If the session bus cannot be opened, bus_ is null and the constructor reports nothing. The
  // requests below test it and return false, so the failure shows at the test's ASSERT on
  // create().
  SpareGroup() : bus_(dbus::Connection::openSessionBus()) {}
  // Runs also when an ASSERT ends the test early. The session leaves the spare group before that
  // group is removed, and both results are ignored, as a destructor has no one to tell.
  ~SpareGroup() {
    switchTo("Default");
    call("RemoveInputMethodGroup", {kName});
  }

  // Takes two requests: the first makes the group by name, the second gives it its layout and its
  // single item. If the second fails, the group still exists and the destructor removes it.
  bool create(const std::string& onlyItem) {
    if (!call("AddInputMethodGroup", {kName})) return false;
    dbus::Message request =
        platform::linux_backend::fcitx5ControllerCall("SetInputMethodGroupInfo");
    DBusMessageIter iter, array, entry;
    // libdbus takes the address of each value, for a string the address of a char pointer, hence
    // these named variables.
    const char* name = kName;
    const char* layout = "us";
    const char* item = onlyItem.c_str();
    const char* noLayout = "";
    // The arguments are two strings and an array of string pairs. For "keyboard-gb" they read
    // "Spare", "us", [("keyboard-gb", "")].
    dbus_message_iter_init_append(request.get(), &iter);
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &layout);
    // An array must state its element type when opened, even for one element; a struct takes null
    // there, since its type follows from what is appended.
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(ss)", &array);
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &item);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &noLayout);
    // The inner container is closed before the outer, and a parent iterator may not be used while
    // its child is open.
    dbus_message_iter_close_container(&array, &entry);
    dbus_message_iter_close_container(&iter, &array);
    return bus_ && static_cast<bool>(bus_->call(std::move(request), 5000));
  }

  bool switchTo(const std::string& group) { return call("SwitchInputMethodGroup", {group}); }

 private:
  // Serves methods whose arguments are all strings. A failed append returns before anything is
  // sent, so the daemon never gets a request with arguments left out.
  bool call(const char* method, const std::vector<std::string>& arguments) {
    dbus::Message request = platform::linux_backend::fcitx5ControllerCall(method);
    for (const auto& argument : arguments)
      if (!request || !dbus::appendString(request.get(), argument)) return false;
    return bus_ && static_cast<bool>(bus_->call(std::move(request), 5000));
  }

  std::unique_ptr<dbus::Connection> bus_;
};

class Fcitx5Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp, and GoogleTest then leaves out the test body, so no test
    // reaches the null driver_.
    if (!inFcitx5Session()) GTEST_SKIP() << "needs scripts/im-session fcitx5";
    driver_ = testing_support::makeDesktopDriver();
  }
  std::unique_ptr<testing_support::DesktopDriver> driver_;
};

TEST_F(Fcitx5Session, ANameOutsideTheGroupIsNeitherListedNorSelected) {
  // Fcitx5 ignores both without a word: one it does not have, one it has
  // but the user did not enable.
  for (const std::string& name : {driver_->unknownId(), std::string("keyboard-de")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(contains(enabledIds(), name));
    auto* framework = platform::linux_backend::sessionFramework();
    ASSERT_NE(framework, nullptr);
    EXPECT_FALSE(framework->selectInputMethod(name));
    // A refusal must also leave the current source alone. The English layout is the starting point
    // for both names and for the program run below.
    EXPECT_EQ(driver_->currentId(), driver_->englishLayout());

    testing_support::TempHome home;
    auto select = testing_support::run(testing_support::programPath("zorvel"), {name});
    EXPECT_EQ(select.out, "Input source " + name + " does not exist!\n");
    EXPECT_EQ(driver_->currentId(), driver_->englishLayout());
  }
}

// Where Fcitx5 runs without the addon, `zorvel --list` says how to have it,
// after the list and on standard error; with the addon, it says nothing more.
TEST_F(Fcitx5Session, TheListSaysHowToLoadTheAddonWhereFcitx5LacksIt) {
  const char* addon = std::getenv("IM_SESSION_FCITX5_ADDON");
  bool loaded = addon != nullptr && std::string(addon) == "loaded";
  testing_support::TempHome home;
  const std::string zorvel = testing_support::programPath("zorvel");
  // Locally, then through the resident server the first call started.
  for (const char* path : {"local", "forwarded"}) {
    SCOPED_TRACE(path);
    auto list = testing_support::run(zorvel, {"--list"});
    EXPECT_EQ(list.exitStatus, 0);
    EXPECT_NE(list.out.find(driver_->englishLayout()), std::string::npos) << list.out;
    // The whole of standard error is compared, so a stray warning fails the test in either case.
    EXPECT_EQ(list.err,
              loaded ? "" : std::string(platform::linux_backend::kFcitx5WithoutAddonAdvice) + "\n");
    // The second pass must find the server listening. Without this wait it could run before the
    // socket exists, and the forwarded path would go untested.
    if (std::string(path) == "local") {
      ASSERT_TRUE(testing_support::eventually(
          [] { return std::filesystem::is_socket(platform::stateDirectory() + "/zorvel/sock"); }));
    }
  }
}

TEST_F(Fcitx5Session, AnEmptyGroupHasNoSourcesAndNothingCurrent) {
  for (const auto& id : driver_->enabledIds()) ASSERT_TRUE(driver_->setEnabled(id, false));
  // Waits until the driver sees the group empty; only then is the backend's own list compared with
  // it.
  ASSERT_TRUE(testing_support::eventually([&] { return driver_->enabledIds().empty(); }));
  EXPECT_TRUE(enabledIds().empty());
  EXPECT_EQ(platform::TISCopyCurrentKeyboardInputSource(), nullptr);
  auto* framework = platform::linux_backend::sessionFramework();
  ASSERT_NE(framework, nullptr);
  EXPECT_FALSE(framework->selectInputMethod(driver_->koreanInputMethod()));

  testing_support::TempHome home;
  auto current = testing_support::run(testing_support::programPath("zorvel"), {});
  EXPECT_EQ(current.exitStatus, 0);
  // Having no current source is not an error: the program prints an empty line and exits with 0.
  EXPECT_EQ(current.out, "\n");
}

TEST_F(Fcitx5Session, AnotherGroupIsAnotherEnabledSetAndItsEnglishLayoutIsFound) {
  SpareGroup spare;
  ASSERT_TRUE(spare.create("keyboard-gb"));
  int enabledChanges = 0;
  // Declared after spare and enabledChanges, so it is destroyed before them: the handler's
  // reference stays valid, and the switch back in spare's destructor finds no observer.
  platform::Registration enabled = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged, [&] {
        ++enabledChanges;
        platform::stopMainLoop();
      });
  // Queued, so that the switch happens once the loop runs, with the observer already in place. A
  // failed ASSERT here leaves only the lambda; the test itself goes on.
  platform::dispatchAsyncMain([&] { ASSERT_TRUE(spare.switchTo(SpareGroup::kName)); });
  EXPECT_TRUE(testing_support::runMainLoopUntilStopped());
  // The test needs to be told of the switch, not told exactly once.
  EXPECT_GE(enabledChanges, 1);
  EXPECT_EQ(enabledIds(), std::vector<std::string>{"keyboard-gb"});

  // Without keyboard-us, the host's English is the first English layout.
  auto sources = platform::TISCreateInputSourceList(false);
  // Stops the test unless there is exactly one source, since sources[0] is read below.
  ASSERT_EQ(sources.size(), 1u);
  const auto* type = platform::TISGetInputSourceProperty(sources[0], PropertyKey::InputSourceType);
  ASSERT_NE(type, nullptr);
  // std::get throws if the property holds something other than a string, so this checks its kind
  // as well.
  EXPECT_TRUE(platform::countsAsEnglishLayout("keyboard-gb", std::get<std::string>(*type)));
  const auto* languages =
      platform::TISGetInputSourceProperty(sources[0], PropertyKey::InputSourceLanguages);
  ASSERT_NE(languages, nullptr);
  EXPECT_EQ(std::get<std::vector<std::string>>(*languages), std::vector<std::string>{"en"});
}

}  // namespace
