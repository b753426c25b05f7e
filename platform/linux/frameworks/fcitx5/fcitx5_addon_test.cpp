// The linux backend with the project's Fcitx5 addon, inside a private Fcitx5
// session that loads it (scripts/im-session fcitx5): the resident server
// answers from what the addon told it, the host's "changed" comes from the
// addon's signals, in order, for switches made with Fcitx5's own tools,
// nobody else's signals count, and Fcitx5 restarted without the addon under
// a running server and host leaves them polling.

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/host_program_test_support.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/fcitx5/fcitx5.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/text_input_sources.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

namespace dbus = platform::linux_backend::dbus;
namespace test_support = platform::linux_backend::test_support;
using platform::linux_backend::fcitx5ControllerCall;
using platform::linux_backend::kFcitx5AddonInterface;
using platform::linux_backend::kFcitx5AddonPath;
using platform::linux_backend::kFcitx5ServiceName;
using test_support::idOf;
using test_support::runLoopUntil;
using testing_support::eventually;
using testing_support::programPath;
using testing_support::run;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Fcitx5's own command-line client, as a user runs it.
testing_support::RunResult fcitx5Remote(const std::vector<std::string>& arguments) {
  std::string path = environment("PATH");
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/fcitx5-remote";
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return run(candidate, arguments);
    start = end + 1;
  }
  ADD_FAILURE() << "fcitx5-remote is not installed (package fcitx5)";
  return {};
}

// A marker that the call counter sends itself through the bus.
constexpr const char* kMarkerInterface = "org.morvanty.ZorvelTest";

// Counts the method calls that reach Fcitx5, as a monitor of the session bus
// sees them (org.freedesktop.DBus.Monitoring.BecomeMonitor): whoever makes
// them, to Fcitx5's well-known or unique name.
class CallsToFcitx5 {
 public:
  CallsToFcitx5() : bus_(dbus::Connection::openSessionBus()) {
    DBusError error;
    dbus_error_init(&error);
    std::string address = dbus::Connection::sessionBusAddress();
    monitor_ = dbus_connection_open_private(address.c_str(), &error);
    if (monitor_ == nullptr || !dbus_bus_register(monitor_, &error)) {
      dbus_error_free(&error);
      return;
    }
    fcitx5_ = bus_ ? bus_->nameOwner(kFcitx5ServiceName).value_or("") : "";
    DBusMessage* request = dbus_message_new_method_call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    const char* rules[] = {"type='method_call'",
                           "type='signal',interface='org.morvanty.ZorvelTest'",
                           "type='signal',interface='org.morvanty.Zorvel.Fcitx5'"};
    const char** ruleList = rules;
    dbus_uint32_t flags = 0;
    dbus_message_append_args(request, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &ruleList, 3,
                             DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(monitor_, request, 5000, &error);
    dbus_message_unref(request);
    monitoring_ = reply != nullptr;
    if (reply != nullptr) dbus_message_unref(reply);
    dbus_error_free(&error);
  }
  ~CallsToFcitx5() {
    if (monitor_ == nullptr) return;
    dbus_connection_close(monitor_);
    dbus_connection_unref(monitor_);
  }
  CallsToFcitx5(const CallsToFcitx5&) = delete;
  CallsToFcitx5& operator=(const CallsToFcitx5&) = delete;

  bool monitoring() const { return monitoring_ && !fcitx5_.empty(); }

  // The calls of the last count, by sender and method.
  const std::string& seen() const { return seen_; }

  // The calls made to Fcitx5 since the last count. A marker sent now through
  // the bus arrives after every call the bus handled before it; nothing when
  // it did not arrive.
  std::optional<int> count() {
    seen_.clear();
    dbus::Message marker(dbus_message_new_signal("/", kMarkerInterface, "Marker"));
    if (!monitoring() || !marker || !bus_->send(std::move(marker))) return std::nullopt;
    int calls = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      dbus_connection_read_write(monitor_, 100);
      while (DBusMessage* message = dbus_connection_pop_message(monitor_)) {
        bool marked = dbus_message_is_signal(message, kMarkerInterface, "Marker");
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL && !marked)
          seen_ += std::string("signal ") + dbus_message_get_member(message) + "; ";
        const char* destination = dbus_message_get_destination(message);
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
            destination != nullptr &&
            (destination == std::string(kFcitx5ServiceName) || destination == fcitx5_)) {
          ++calls;
          const char* sender = dbus_message_get_sender(message);
          const char* member = dbus_message_get_member(message);
          seen_ += std::string(sender != nullptr ? sender : "?") + " " +
                   (member != nullptr ? member : "?") + "; ";
        }
        dbus_message_unref(message);
        if (marked) return calls;
      }
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<dbus::Connection> bus_;
  DBusConnection* monitor_ = nullptr;
  bool monitoring_ = false;
  std::string fcitx5_;
  std::string seen_;
};

// The user's switches, as Fcitx5's own tools make them, from a connection
// of the test's own: each SetCurrentIM sent without waiting for the one
// before.
class UserBus {
 public:
  UserBus() : bus_(dbus::Connection::openSessionBus()) {}

  bool sendSwitches(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      dbus::Message request = fcitx5ControllerCall("SetCurrentIM");
      if (!bus_ || !request || !dbus::appendString(request.get(), name)) return false;
      dbus_message_set_no_reply(request.get(), TRUE);
      if (!bus_->send(std::move(request))) return false;
    }
    return true;
  }

  // The addon's signal with the addon's name, from this connection, as any
  // client of the session bus could send it.
  bool forge(const char* member, const std::vector<std::string>& arguments) {
    dbus::Message signal(dbus_message_new_signal(kFcitx5AddonPath, kFcitx5AddonInterface, member));
    if (!bus_ || !signal) return false;
    for (const auto& argument : arguments)
      if (!dbus::appendString(signal.get(), argument)) return false;
    return bus_->send(std::move(signal));
  }

 private:
  std::unique_ptr<dbus::Connection> bus_;
};

// Fcitx5 started again, with the addon or without it, by the session.
bool restartFcitx5(bool withAddon) {
  testing_support::ScopedEnv addon("IM_SESSION_FCITX5_ADDON",
                                   std::string(withAddon ? "loaded" : "none"));
  const std::string session = environment("IM_SESSION");
  return run(session, {"stop"}, "", std::chrono::seconds(90)).exitStatus == 0 &&
         run(session, {"start"}, "", std::chrono::seconds(90)).exitStatus == 0;
}

// The first call starts the resident server, which listens once it watches
// the desktop.
void startServer(const std::string& zorvel) {
  run(zorvel, {});
  ASSERT_TRUE(eventually(
      [] { return std::filesystem::is_socket(platform::stateDirectory() + "/zorvel/sock"); }));
}

// Runs the main loop until what is already queued on it has run.
void drainMainQueue() {
  bool drained = false;
  platform::dispatchAsyncMain([&] { drained = true; });
  runLoopUntil([&] { return drained; });
}

class Fcitx5AddonSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("IM_SESSION_FRAMEWORK") != "fcitx5")
      GTEST_SKIP() << "needs scripts/im-session fcitx5";
    if (environment("IM_SESSION_FCITX5_ADDON") != "loaded")
      GTEST_SKIP() << "the session runs Fcitx5 without the addon";
    driver_ = testing_support::makeDesktopDriver();
    korean_ = driver_->koreanInputMethod();
    english_ = driver_->englishLayout();
  }

  // The messages of `host` up to the first "changed" to `lang`, at most a few.
  static std::optional<nlohmann::json> changedTo(host::test_support::Host& host,
                                                 const std::string& lang) {
    for (int read = 0; read < 5; ++read) {
      nlohmann::json message = host.readMessage();
      if (message.is_null()) return std::nullopt;
      if (message.value("type", "") == "changed" && message.value("lang", "") == lang)
        return message;
    }
    return std::nullopt;
  }

  std::unique_ptr<testing_support::DesktopDriver> driver_;
  std::string korean_;
  std::string english_;
};

TEST_F(Fcitx5AddonSession, TheServerAnswersQueriesWithoutAskingFcitx5) {
  testing_support::TempHome home;
  const std::string zorvel = programPath("zorvel");
  ASSERT_NO_FATAL_FAILURE(startServer(zorvel));
  ASSERT_EQ(run(zorvel, {}).out, english_ + "\n");
  CallsToFcitx5 calls;
  ASSERT_TRUE(calls.monitoring()) << "the session bus refused a monitor";

  // At rest, and after a user's switch made with Fcitx5's own tool.
  for (const std::string& current : {english_, korean_}) {
    SCOPED_TRACE(current);
    if (current != english_) {
      ASSERT_EQ(fcitx5Remote({"-s", current}).exitStatus, 0);
      ASSERT_TRUE(eventually([&] { return run(zorvel, {}).out == current + "\n"; }));
    }
    ASSERT_TRUE(calls.count());
    for (int query = 0; query < 20; ++query) EXPECT_EQ(run(zorvel, {}).out, current + "\n");
    EXPECT_EQ(calls.count(), 0) << "calls to Fcitx5 during 20 forwarded queries: " << calls.seen();
  }
}

TEST_F(Fcitx5AddonSession, TheHostHearsUserSwitchesMadeWithFcitx5sTools) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.path() + "/Library/Logs");
  host::test_support::Host host;
  host.waitUntilReady();

  for (const auto& [name, lang] :
       std::vector<std::pair<std::string, std::string>>{{korean_, "ko"}, {english_, "en"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(fcitx5Remote({"-s", name}).exitStatus, 0);
    nlohmann::json changed = host.readMessage();
    EXPECT_EQ(changed.value("type", ""), "changed") << changed.dump();
    EXPECT_EQ(changed.value("lang", ""), lang) << changed.dump();
    EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
  }
}

// Switches faster than any poll: each reaches the host, in order.
TEST_F(Fcitx5AddonSession, AFastSequenceOfUserSwitchesIsReportedInOrder) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.path() + "/Library/Logs");
  host::test_support::Host host;
  host.waitUntilReady();

  std::vector<std::string> names;
  std::vector<std::string> langs;
  for (int pair = 0; pair < 5; ++pair) {
    names.insert(names.end(), {korean_, english_});
    langs.insert(langs.end(), {"ko", "en"});
  }
  UserBus user;
  ASSERT_TRUE(user.sendSwitches(names));
  std::vector<std::string> reported;
  for (size_t i = 0; i < langs.size(); ++i) {
    nlohmann::json changed = host.readMessage();
    if (!changed.is_object() || changed.value("type", "") != "changed") break;
    EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
    reported.push_back(changed.value("lang", ""));
  }
  EXPECT_EQ(reported, langs);
  EXPECT_EQ(driver_->currentId(), english_);
}

TEST_F(Fcitx5AddonSession, SignalsFromAnotherConnectionAreIgnored) {
  ASSERT_EQ(driver_->currentId(), english_);
  test_support::ChangeCounts changes;
  // Heard before anything else, and kept from then on.
  ASSERT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), english_);
  UserBus user;
  ASSERT_TRUE(user.forge("CurrentInputMethodChanged", {korean_, "Default", "forger"}));
  ASSERT_TRUE(user.forge("GroupsChanged", {"Default"}));
  // The user's own switch, asked on the same connection after them: the bus
  // hands the forged signals on first, so they have been seen once the
  // addon's signal has.
  ASSERT_TRUE(user.sendSwitches({korean_}));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0; }));
  drainMainQueue();
  EXPECT_EQ(changes.selection, 1) << "the forged change was announced too";
  EXPECT_EQ(changes.enabled, 0) << "the forged change of the groups was announced";
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), korean_);

  // And a forged switch back does not pass for the current one.
  ASSERT_TRUE(user.forge("CurrentInputMethodChanged", {english_, "Default", "forger"}));
  ASSERT_TRUE(driver_->selectAsUser(korean_));
  drainMainQueue();
  EXPECT_EQ(changes.selection, 1);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), korean_);
}

TEST_F(Fcitx5AddonSession, TheGroupsEditedAreAnnounced) {
  test_support::ChangeCounts changes;
  ASSERT_EQ(test_support::enabledIds(), driver_->enabledIds());
  ASSERT_TRUE(driver_->setEnabled(korean_, false));
  EXPECT_TRUE(runLoopUntil([&] { return changes.enabled > 0; }));
  EXPECT_EQ(test_support::enabledIds(), driver_->enabledIds());
  ASSERT_TRUE(driver_->setEnabled(korean_, true));
  EXPECT_TRUE(runLoopUntil([&] { return changes.enabled > 1; }));
  EXPECT_EQ(test_support::enabledIds(), driver_->enabledIds());
}

// Fcitx5 restarted without the addon (as a user has it who removed the
// package, or as one whose Fcitx5 lost it would), under a server and a host
// that listened to it: both go on polling, and follow the user's switches.
TEST_F(Fcitx5AddonSession, WithoutTheAddonARunningServerAndHostFallBackToPolling) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.path() + "/Library/Logs");
  const std::string zorvel = programPath("zorvel");
  ASSERT_NO_FATAL_FAILURE(startServer(zorvel));
  ASSERT_EQ(run(zorvel, {}).out, english_ + "\n");
  host::test_support::Host host;
  host.waitUntilReady();

  // Started again with the addon whatever happens, for the tests after this one.
  struct RestoreAtEnd {
    ~RestoreAtEnd() { restartFcitx5(true); }
  } restoreAtEnd;
  ASSERT_TRUE(restartFcitx5(false));
  ASSERT_TRUE(eventually([&] { return run(zorvel, {}).out == english_ + "\n"; }));

  for (const auto& [name, lang] :
       std::vector<std::pair<std::string, std::string>>{{korean_, "ko"}, {english_, "en"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(fcitx5Remote({"-s", name}).exitStatus, 0);
    std::optional<nlohmann::json> changed = changedTo(host, lang);
    ASSERT_TRUE(changed) << "the host reports the switch";
    EXPECT_EQ(changed->value("byUser", false), true) << changed->dump();
    EXPECT_TRUE(eventually([&] { return run(zorvel, {}).out == name + "\n"; }));
  }
  // The host's own switch still lands and is its own.
  host.request({{"cmd", "set"}, {"lang", "ko"}, {"id", 1}});
  EXPECT_TRUE(eventually([&] { return driver_->currentId() == korean_; }));
}

}  // namespace
