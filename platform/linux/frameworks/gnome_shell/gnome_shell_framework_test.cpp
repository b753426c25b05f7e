// The linux backend on GNOME, inside a private GNOME Shell session
// (scripts/im-session gnome): the shell itself follows a switch, the
// extension answers only its own calls, and a shell that empties its list,
// stops answering or loses the extension costs bounded waits and is found
// again.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host_program_test_support.h"
#include "platform/application.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/gnome_shell/gnome_shell.h"
#include "platform/linux/frameworks/ibus/ibus.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/linux/test_support/gnome_shell_eval.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/source_naming.h"
#include "platform/text_input_sources.h"
#include "testing/bounds.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

// What a client waits for the resident server before it does the work itself.
constexpr std::chrono::seconds kClientWait{1};

namespace test_support = platform::linux_backend::test_support;

using platform::linux_backend::test_support::enabledIds;
using platform::linux_backend::test_support::idOf;
using platform::linux_backend::test_support::runLoopUntil;

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::FrameworkKind;
using platform::linux_backend::kGnomeShellBridgeInterface;
using platform::linux_backend::kGnomeShellBridgeName;
using platform::linux_backend::kGnomeShellBridgePath;

constexpr const char* kUuid = "zorvel@morvanty.org";

// Code that disables or enables the extension, as the Extensions app does.
std::string extensionManagerCall(const char* method) {
  return platform::linux_backend::gnomeShellEvalWith(
      "ui/main", std::string("main => main.extensionManager.") + method + "('" + kUuid + "')");
}

// Runs the main loop until what is already queued on it has run.
void drainMainQueue() {
  bool drained = false;
  platform::dispatchAsyncMain([&] { drained = true; });
  runLoopUntil([&] { return drained; });
}

FrameworkKind sessionKind() {
  auto* framework = platform::linux_backend::sessionFramework();
  return framework != nullptr ? framework->kind() : FrameworkKind::ibus;
}

// The shell's process, as scripts/im-session started it.
pid_t shellPid() {
  const char* dir = std::getenv("IM_SESSION_DIR");
  if (dir == nullptr) return -1;
  std::ifstream file(std::string(dir) + "/daemon.pid");
  pid_t pid = -1;
  file >> pid;
  return pid;
}

// A connection of the test's own to the session bus, for what only the
// user or the shell does.
class ShellBus {
 public:
  ShellBus() : bus_(dbus::Connection::openSessionBus()) {}

  // org.gnome.Shell.Eval (the session's shell runs with --unsafe-mode);
  // the JSON text of the value, nothing when it failed.
  std::optional<std::string> eval(const std::string& code) {
    dbus::Message request =
        dbus::methodCall("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval");
    if (!bus_ || !request || !dbus::appendString(request.get(), code)) return std::nullopt;
    dbus::Message reply = bus_->call(std::move(request), 5000);
    if (!reply) return std::nullopt;
    dbus::Reader reader(reply.get());
    if (reader.readBool() != true) return std::nullopt;
    return reader.readString();
  }

  // A call of the extension's with the arguments `append` adds; the error
  // name when it failed, "" when it was answered.
  std::string callExtension(const char* method, const std::function<bool(DBusMessage*)>& append,
                            const char* interface = kGnomeShellBridgeInterface) {
    return callExtensionFailing(method, append, interface).name;
  }

  // The same, with the error's text.
  dbus::CallError callExtensionFailing(const char* method,
                                       const std::function<bool(DBusMessage*)>& append,
                                       const char* interface = kGnomeShellBridgeInterface) {
    dbus::Message request =
        dbus::methodCall(kGnomeShellBridgeName, kGnomeShellBridgePath, interface, method);
    if (!bus_ || !request || !append(request.get())) return {"no request", ""};
    dbus::CallError error;
    dbus::Message reply = bus_->call(std::move(request), 5000, &error);
    return reply ? dbus::CallError{} : error;
  }

  // Sends the extension Activate(id) and waits for nothing.
  bool sendActivate(const std::string& id) {
    dbus::Message request = dbus::methodCall(kGnomeShellBridgeName, kGnomeShellBridgePath,
                                             kGnomeShellBridgeInterface, "Activate");
    if (!bus_ || !request || !dbus::appendString(request.get(), id)) return false;
    dbus_message_set_no_reply(request.get(), TRUE);
    return bus_->send(std::move(request));
  }

  // The bus's RequestName and ReleaseName of the extension's name for this
  // connection: the bus's reply code, 0 when it did not answer.
  uint32_t requestExtensionName(uint32_t flags) {
    dbus::Message request =
        dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName");
    if (!bus_ || !request || !dbus::appendString(request.get(), kGnomeShellBridgeName) ||
        !dbus_message_append_args(request.get(), DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID))
      return 0;
    dbus::Message reply = bus_->call(std::move(request), 5000);
    return reply ? dbus::Reader(reply.get()).readUint32().value_or(0) : 0;
  }
  uint32_t releaseExtensionName() {
    dbus::Message request =
        dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ReleaseName");
    if (!bus_ || !request || !dbus::appendString(request.get(), kGnomeShellBridgeName)) return 0;
    dbus::Message reply = bus_->call(std::move(request), 5000);
    return reply ? dbus::Reader(reply.get()).readUint32().value_or(0) : 0;
  }

  // The connections that own the extension's name and wait for it, owner
  // first.
  std::vector<std::string> extensionNameQueue() {
    dbus::Message request = dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                             "ListQueuedOwners");
    if (!bus_ || !request || !dbus::appendString(request.get(), kGnomeShellBridgeName)) return {};
    dbus::Message reply = bus_->call(std::move(request), 5000);
    if (!reply) return {};
    return dbus::Reader(reply.get()).readStrings().value_or(std::vector<std::string>{});
  }

  // The extension's OwnsName, asked of the shell's own bus name, which
  // answers whoever holds the extension's; nothing when it did not answer.
  std::optional<bool> extensionOwnsName() {
    dbus::Message request = dbus::methodCall("org.gnome.Shell", kGnomeShellBridgePath,
                                             DBUS_INTERFACE_PROPERTIES, "Get");
    if (!bus_ || !request || !dbus::appendString(request.get(), kGnomeShellBridgeInterface) ||
        !dbus::appendString(request.get(), "OwnsName"))
      return std::nullopt;
    dbus::Message reply = bus_->call(std::move(request), 5000);
    if (!reply) return std::nullopt;
    return dbus::Reader(reply.get()).readBool();
  }

  bool extensionHasOwner() { return bus_ && bus_->nameHasOwner(kGnomeShellBridgeName) == true; }

  // A signal of the extension's interface, sent from this connection to
  // everyone who listens, as any client of the session bus could.
  bool forgeSignal(const char* member, const std::function<bool(DBusMessage*)>& append) {
    dbus::Message signal(
        dbus_message_new_signal(kGnomeShellBridgePath, kGnomeShellBridgeInterface, member));
    return bus_ && signal && append(signal.get()) && bus_->send(std::move(signal));
  }

 private:
  std::unique_ptr<dbus::Connection> bus_;
};

// IBus's global engine, on the bus of the shell's IBus.
std::string ibusGlobalEngine() {
  std::string address = platform::linux_backend::ibusAddress();
  if (address.empty()) return "";
  auto bus = dbus::Connection::open(address);
  if (!bus) return "";
  dbus::Message request =
      dbus::methodCall(platform::linux_backend::kIBusName, platform::linux_backend::kIBusPath,
                       platform::linux_backend::kPropertiesInterface, "Get");
  if (!request || !dbus::appendString(request.get(), platform::linux_backend::kIBusInterface) ||
      !dbus::appendString(request.get(), "GlobalEngine"))
    return "";
  dbus::Message reply = bus->call(std::move(request));
  if (!reply) return "";
  dbus::Reader reader(reply.get());
  std::optional<dbus::Reader> fields = reader.enter();
  if (!fields || !fields->readString() || !fields->skip()) return "";
  return fields->readString().value_or("");
}

class GnomeShellSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
    if (framework == nullptr || std::string(framework) != "gnome")
      GTEST_SKIP() << "needs scripts/im-session gnome";
    driver_ = testing_support::makeDesktopDriver();
  }
  std::unique_ptr<testing_support::DesktopDriver> driver_;
  ShellBus shell_;
};

TEST_F(GnomeShellSession, TheShellItselfFollowsASwitch) {
  ASSERT_EQ(sessionKind(), FrameworkKind::gnomeShell);
  testing_support::TempHome home;
  const std::string zorvel = testing_support::programPath("zorvel");
  // The shell hands IBus its engines, and for every keyboard layout IBus's
  // US engine, which passes the layout's keys through.
  struct Step {
    std::string id, ibusEngine;
  };
  const std::vector<Step> steps = {{"hangul", "hangul"},
                                   {"xkb:us::eng", "xkb:us::eng"},
                                   {"hangul@latin", "hangul"},
                                   {"hangul", "hangul"}};
  for (const auto& step : steps) {
    EXPECT_EQ(testing_support::run(zorvel, {step.id}).out, "") << step.id;
    EXPECT_EQ(driver_->currentId(), step.id);
    EXPECT_TRUE(testing_support::eventually([&] { return ibusGlobalEngine() == step.ibusEngine; }))
        << step.id << ": IBus has " << ibusGlobalEngine();
    EXPECT_EQ(testing_support::run(zorvel, {}).out, step.id + "\n");
  }
}

TEST_F(GnomeShellSession, TheHostsSourcesAreTheShells) {
  EXPECT_EQ(platform::preferredEnglishSourceIds(), std::vector<std::string>{"xkb:us::eng"});
  auto sources = platform::TISCreateInputSourceList(false);
  ASSERT_GE(sources.size(), 2u);
  for (const auto& source : sources) {
    const auto* type =
        platform::TISGetInputSourceProperty(source, platform::PropertyKey::InputSourceType);
    ASSERT_NE(type, nullptr);
    // The layouts, and the Latin modes of engines, which type the layout's
    // own letters.
    bool layout = std::get<std::string>(*type) == platform::kTISTypeKeyboardLayout;
    const std::string id = idOf(source);
    bool latinMode = id.size() > 6 && id.compare(id.size() - 6, 6, "@latin") == 0;
    EXPECT_EQ(layout, id.rfind("xkb:", 0) == 0 || latinMode) << id;
  }
}

TEST_F(GnomeShellSession, AnUnknownIdIsRefusedAndChangesNothing) {
  testing_support::TempHome home;
  const std::string unknown = driver_->unknownId();
  auto* framework = platform::linux_backend::sessionFramework();
  ASSERT_NE(framework, nullptr);
  EXPECT_FALSE(framework->selectInputMethod(unknown));
  EXPECT_EQ(testing_support::run(testing_support::programPath("zorvel"), {unknown}).out,
            "Input source " + unknown + " does not exist!\n");
  EXPECT_EQ(driver_->currentId(), driver_->englishLayout());
}

TEST_F(GnomeShellSession, MalformedCallsGetErrorsAndTheShellGoesOn) {
  auto none = [](DBusMessage*) { return true; };
  auto number = [](DBusMessage* m) {
    dbus_int32_t value = 7;
    return dbus_message_append_args(m, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID) != 0;
  };
  auto twoTexts = [](DBusMessage* m) {
    return dbus::appendString(m, "hangul") && dbus::appendString(m, "more");
  };
  auto text = [](DBusMessage* m) { return dbus::appendString(m, "hangul"); };
  struct Case {
    const char* method;
    std::function<bool(DBusMessage*)> append;
    const char* interface;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Activate", none, kGnomeShellBridgeInterface, DBUS_ERROR_INVALID_ARGS},
      {"Activate", number, kGnomeShellBridgeInterface, DBUS_ERROR_INVALID_ARGS},
      {"Activate", twoTexts, kGnomeShellBridgeInterface, DBUS_ERROR_INVALID_ARGS},
      {"Sources", text, kGnomeShellBridgeInterface, DBUS_ERROR_INVALID_ARGS},
      {"Eval", text, kGnomeShellBridgeInterface, DBUS_ERROR_UNKNOWN_METHOD},
      {"Eval", text, "org.gnome.Shell", DBUS_ERROR_UNKNOWN_METHOD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_.callExtension(c.method, c.append, c.interface), c.error)
        << c.method << " on " << c.interface;
  }
  // Activate answers once the shell has the request; the switch follows.
  EXPECT_EQ(shell_.callExtension("Activate", text), "");
  EXPECT_TRUE(testing_support::eventually([&] {
    return driver_->currentId() == driver_->koreanInputMethod();
  })) << driver_->currentId();
}

TEST_F(GnomeShellSession, AnEmptyListIsTheShellsDefaultLayout) {
  for (const auto& id : driver_->enabledIds()) ASSERT_TRUE(driver_->setEnabled(id, false));
  // The shell never runs without a source: it falls back to the US layout.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return driver_->enabledIds() == std::vector<std::string>{"xkb:us::eng"}; }));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return enabledIds() == std::vector<std::string>{"xkb:us::eng"}; }));
  testing_support::TempHome home;
  EXPECT_EQ(testing_support::run(testing_support::programPath("zorvel"), {}).out, "xkb:us::eng\n");
  EXPECT_EQ(testing_support::run(testing_support::programPath("zorvel"), {"hangul"}).out,
            "Input source hangul does not exist!\n");
}

// ibus-hangul's own setting: with its Latin mode disabled the Korean engine
// is one source, and a switch to the Latin mode it no longer has is refused.
TEST_F(GnomeShellSession, TheKoreanEnginesLatinModeFollowsItsSetting) {
  auto setDisabled = [&](bool disabled) {
    return shell_
        .eval(std::string("(() => { const s = new imports.gi.Gio.Settings({schema_id: "
                          "'org.freedesktop.ibus.engine.hangul'}); "
                          "s.set_boolean('disable-latin-mode', ") +
              (disabled ? "true" : "false") +
              "); imports.gi.Gio.Settings.sync(); return true; })()")
        .has_value();
  };
  struct Restore {
    std::function<bool(bool)> set;
    ~Restore() { set(false); }
  } restore{setDisabled};
  const std::string korean = driver_->koreanInputMethod();
  auto has = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  ASSERT_TRUE(has(enabledIds(), korean + "@latin"));
  ASSERT_TRUE(setDisabled(true));
  EXPECT_TRUE(testing_support::eventually([&] { return !has(enabledIds(), korean + "@latin"); }));
  EXPECT_TRUE(has(enabledIds(), korean));
  testing_support::TempHome home;
  EXPECT_EQ(testing_support::run(testing_support::programPath("zorvel"), {korean + "@latin"}).out,
            "Input source " + korean + "@latin does not exist!\n");
  ASSERT_TRUE(setDisabled(false));
  EXPECT_TRUE(testing_support::eventually([&] { return has(enabledIds(), korean + "@latin"); }));
}

// Continues a stopped shell when dropped.
class StoppedShell {
 public:
  explicit StoppedShell(pid_t pid) : pid_(pid) {
    stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
  }
  ~StoppedShell() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

TEST_F(GnomeShellSession, AShellThatDoesNotAnswerCostsBoundedWaits) {
  testing_support::TempHome home;
  const std::string zorvel = testing_support::programPath("zorvel");
  const std::string korean = driver_->koreanInputMethod();
  ASSERT_EQ(testing_support::run(zorvel, {}).out, driver_->englishLayout() + "\n");
  {
    StoppedShell stopped(shellPid());
    ASSERT_TRUE(stopped.stopped());
    // Each call ends by itself within its bounded waits: a query's one call
    // to the shell, a switch's Activate, each with the client's 1 s for a
    // server that is asked the same.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {korean}}) {
      SCOPED_TRACE(args.empty() ? "query" : "switch");
      testing_support::RunResult result;
      auto took = testing_support::timeOf(
          [&] { result = testing_support::run(zorvel, args, "", std::chrono::seconds(10)); });
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_LE(took, kClientWait +
                          std::chrono::milliseconds(
                              platform::linux_backend::kGnomeShellActivateTimeoutMs) +
                          testing_support::kBoundSlack);
    }
    auto* framework = platform::linux_backend::sessionFramework();
    ASSERT_NE(framework, nullptr);
    EXPECT_FALSE(framework->currentInputMethod());
    EXPECT_FALSE(framework->selectInputMethod(korean));
  }
  EXPECT_TRUE(testing_support::eventually([&] {
    return testing_support::run(zorvel, {korean}).out.empty() && driver_->currentId() == korean;
  }));
}

TEST_F(GnomeShellSession, ADisabledExtensionFallsBackToIBusAndIsFoundAgain) {
  ASSERT_EQ(sessionKind(), FrameworkKind::gnomeShell);
  test_support::ChangeCounts changes;

  ASSERT_TRUE(shell_.eval(extensionManagerCall("disableExtension")));
  // Enabled again whatever happens, for the tests after this one.
  struct EnableAtEnd {
    ShellBus& shell;
    ~EnableAtEnd() { shell.eval(extensionManagerCall("enableExtension")); }
  } enableAtEnd{shell_};
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }))
      << "the extension's loss is announced";
  ASSERT_FALSE(shell_.extensionHasOwner());
  // The shell's IBus answers in its place, for its engines.
  EXPECT_EQ(sessionKind(), FrameworkKind::ibus);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->englishLayout());
  // What finding IBus announced is heard before the extension comes back.
  drainMainQueue();

  changes.selection = changes.enabled = 0;
  ASSERT_TRUE(shell_.eval(extensionManagerCall("enableExtension")));
  EXPECT_TRUE(runLoopUntil([&] {
    return changes.selection > 0 && changes.enabled > 0 &&
           sessionKind() == FrameworkKind::gnomeShell;
  })) << "the extension that came back is found and announced";
  EXPECT_EQ(enabledIds(), driver_->enabledIds());

  // And its signals reach observers as before.
  changes.selection = 0;
  ASSERT_TRUE(driver_->selectAsUser(driver_->koreanInputMethod()));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0; }));
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->koreanInputMethod());
}

TEST_F(GnomeShellSession, SignalsFromAnyoneButTheExtensionAreIgnored) {
  ASSERT_EQ(sessionKind(), FrameworkKind::gnomeShell);
  ASSERT_EQ(driver_->currentId(), driver_->englishLayout());
  test_support::ChangeCounts changes;
  const std::string korean = driver_->koreanInputMethod();
  ASSERT_TRUE(shell_.forgeSignal("FocusChanged", [](DBusMessage* m) {
    dbus_uint32_t pid = 4242;
    return dbus_message_append_args(m, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID) != 0;
  }));
  ASSERT_TRUE(shell_.forgeSignal("CurrentSourceChanged",
                                 [&](DBusMessage* m) { return dbus::appendString(m, korean); }));
  // The user's switch, asked on the same connection after them: the bus
  // hands the forged signals on first, so they have been seen once the
  // shell's own signal has. The engine starts in a mode of its own, and the
  // extension tells the switch once it knows which.
  ASSERT_TRUE(shell_.eval(platform::linux_backend::gnomeShellEvalWith(
      "ui/status/keyboard",
      "k => Object.values(k.getInputSourceManager().inputSources).find(s => s.id === 'hangul')"
      ".activate(true)")));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0; }));
  drainMainQueue();
  EXPECT_EQ(changes.selection, 1) << "the forged change was announced too";
  EXPECT_NE(platform::frontmostApplicationPid(), pid_t{4242});
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->currentId());
  EXPECT_EQ(driver_->currentId().rfind(korean, 0), 0u) << driver_->currentId();
}

// The shell's main loop held for 1 s right after it began a switch (an
// idle of the shell's that blocks, as a long frame or a slow handler would):
// the shell has the request, so the switch is reported done, within the
// switch's bound, and it is the shell's current source once the shell goes
// on. Locally and through the resident server alike.
TEST_F(GnomeShellSession, ASwitchTheShellIsHeldInEndsCurrentAndIsReportedDone) {
  testing_support::TempHome home;
  const std::string zorvel = testing_support::programPath("zorvel");
  const std::string korean = driver_->koreanInputMethod();
  const std::string english = driver_->englishLayout();
  // Once the shell makes the next source current, its loop stops for 1 s.
  auto holdTheNextSwitch = [&] {
    return shell_
        .eval(platform::linux_backend::gnomeShellEvalWith(
            "ui/status/keyboard",
            "k => { const m = k.getInputSourceManager(); const GLib = imports.gi.GLib; "
            "const id = m.connect('current-source-changed', () => { m.disconnect(id); "
            "GLib.idle_add(GLib.PRIORITY_HIGH, () => { GLib.usleep(1000000); "
            "return GLib.SOURCE_REMOVE; }); }); return true; }"))
        .has_value();
  };
  struct Case {
    const char* how;
    bool serverFirst;
  };
  for (const Case& c : {Case{"locally", false}, Case{"through the server", true}}) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(driver_->selectAsUser(english));
    if (c.serverFirst) {
      ASSERT_TRUE(testing_support::eventually(
          [&] { return std::filesystem::is_socket(platform::stateDirectory() + "/zorvel/sock"); }));
    }
    ASSERT_TRUE(holdTheNextSwitch());
    testing_support::RunResult result;
    auto took = testing_support::timeOf(
        [&] { result = testing_support::run(zorvel, {korean}, "", std::chrono::seconds(10)); });
    EXPECT_EQ(result.out, "");
    EXPECT_LE(took,
              kClientWait +
                  std::chrono::milliseconds(platform::linux_backend::kGnomeShellActivateTimeoutMs) +
                  testing_support::kBoundSlack);
    EXPECT_TRUE(testing_support::eventually([&] { return driver_->currentId() == korean; }))
        << driver_->currentId();
  }
}

// An identifier past 256 bytes is refused before the shell searches its
// list, and the error echoes only its beginning; the backend does not even
// send it (to a stopped shell: no call goes unanswered).
TEST_F(GnomeShellSession, AnIdPastItsLengthIsRefusedBeforeAnySearch) {
  struct Case {
    const char* what;
    std::string id;
    bool echoedWhole;
  };
  std::string korean;
  for (int i = 0; i < 90; ++i) korean += "한";  // 90 characters, 270 bytes
  const std::vector<Case> cases = {
      {"256 bytes", std::string(256, 'x'), true},
      {"257 bytes", std::string(257, 'x'), false},
      {"270 bytes of 90 characters", korean, false},
      {"4 MB", std::string(4 << 20, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dbus::CallError error = shell_.callExtensionFailing(
        "Activate", [&](DBusMessage* m) { return dbus::appendString(m, c.id); });
    EXPECT_EQ(error.name, platform::linux_backend::kGnomeShellUnknownSourceError);
    if (c.echoedWhole) {
      EXPECT_NE(error.message.find(c.id), std::string::npos) << error.message;
    } else {
      EXPECT_LT(error.message.size(), 200u) << error.message.substr(0, 300);
      EXPECT_NE(error.message.find(c.id.substr(0, 30)), std::string::npos) << error.message;
    }
  }
  auto* framework = platform::linux_backend::sessionFramework();
  ASSERT_NE(framework, nullptr);
  ASSERT_EQ(framework->kind(), FrameworkKind::gnomeShell);
  StoppedShell stopped(shellPid());
  ASSERT_TRUE(stopped.stopped());
  const uint64_t unanswered = dbus::unansweredCallCount();
  EXPECT_FALSE(framework->selectInputMethod(std::string(257, 'x')));
  EXPECT_FALSE(framework->selectInputMethod(std::string(4 << 20, 'x')));
  EXPECT_EQ(dbus::unansweredCallCount(), unanswered) << "sent to the stopped shell";
}

// Switches that queue up while the shell is busy (stopped here) are carried
// out once, the last: IBus's global engine changes once, to the last one's.
TEST_F(GnomeShellSession, OfTheSwitchesQueuedForTheShellOnlyTheLastIsCarriedOut) {
  const std::string korean = driver_->koreanInputMethod();
  const std::string english = driver_->englishLayout();
  ASSERT_TRUE(driver_->selectAsUser(english));
  auto ibus = dbus::Connection::open(platform::linux_backend::ibusAddress());
  ASSERT_TRUE(ibus);
  std::vector<std::string> engines;
  platform::Registration changes = ibus->subscribe(
      platform::linux_backend::kIBusInterface, "GlobalEngineChanged", [&](DBusMessage* signal) {
        engines.push_back(dbus::Reader(signal).readString().value_or(""));
      });
  ASSERT_TRUE(changes);
  constexpr int kSwitches = 9;
  {
    StoppedShell stopped(shellPid());
    ASSERT_TRUE(stopped.stopped());
    for (int i = 0; i < kSwitches; ++i)
      ASSERT_TRUE(shell_.sendActivate(i % 2 == 0 ? korean : english));
  }
  EXPECT_TRUE(runLoopUntil([&] { return !engines.empty() && engines.back() == korean; }));
  // The engine then takes the mode asked for.
  EXPECT_TRUE(testing_support::eventually([&] { return driver_->currentId() == korean; }))
      << driver_->currentId();
  EXPECT_LE(engines.size(), 2u) << "the shell carried out " << engines.size() << " switches";
}

// The name's owner must be the shell: another process that holds it (the
// extension disabled meanwhile) is not asked anything, and the extension,
// enabled while it holds the name, waits in the name's queue and says so.
// Once that process lets go, the bus hands the name to the shell directly,
// and the shell's list, current source and signals are the backend's.
TEST_F(GnomeShellSession, ANameHeldByAnotherProcessIsNotTheShellsUntilTheShellGetsIt) {
  ASSERT_EQ(sessionKind(), FrameworkKind::gnomeShell);
  test_support::ChangeCounts changes;
  ASSERT_TRUE(shell_.eval(extensionManagerCall("disableExtension")));
  struct EnableAtEnd {
    ShellBus& shell;
    ~EnableAtEnd() {
      shell.releaseExtensionName();
      shell.eval(extensionManagerCall("enableExtension"));
    }
  } enableAtEnd{shell_};
  ASSERT_TRUE(runLoopUntil([&] { return sessionKind() == FrameworkKind::ibus; }));

  ShellBus other;
  ASSERT_EQ(other.requestExtensionName(DBUS_NAME_FLAG_ALLOW_REPLACEMENT),
            uint32_t{DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER});
  drainMainQueue();
  EXPECT_TRUE(runLoopUntil([&] { return sessionKind() == FrameworkKind::ibus; }));
  EXPECT_EQ(sessionKind(), FrameworkKind::ibus) << "the other process was taken for the shell";

  ASSERT_TRUE(shell_.eval(extensionManagerCall("enableExtension")));
  EXPECT_TRUE(testing_support::eventually([&] { return shell_.extensionNameQueue().size() == 2; }));
  EXPECT_TRUE(testing_support::eventually([&] { return shell_.extensionOwnsName() == false; }));
  const char* dir = std::getenv("IM_SESSION_DIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(testing_support::eventually([&] {
    std::ifstream log(std::string(dir) + "/gnome-shell.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("zorvel: could not own org.morvanty.Zorvel: process") != std::string::npos;
  })) << "the shell's log does not say that another process holds the name";
  drainMainQueue();
  EXPECT_EQ(sessionKind(), FrameworkKind::ibus);

  changes.selection = changes.enabled = 0;
  ASSERT_EQ(other.releaseExtensionName(), uint32_t{DBUS_RELEASE_NAME_REPLY_RELEASED});
  EXPECT_TRUE(runLoopUntil([&] {
    return changes.selection > 0 && changes.enabled > 0 &&
           sessionKind() == FrameworkKind::gnomeShell;
  })) << "the shell that got the name is found and announced";
  EXPECT_EQ(shell_.extensionOwnsName(), std::optional<bool>(true));
  EXPECT_EQ(enabledIds(), driver_->enabledIds());
  changes.selection = 0;
  ASSERT_TRUE(driver_->selectAsUser(driver_->koreanInputMethod()));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0; }));
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), driver_->koreanInputMethod());
}

// Another connection of the shell's process that waited in the name's queue
// gets the name directly when the extension is disabled: a new owner, whose
// list is read and whose signals are heard, and the extension's are not.
TEST_F(GnomeShellSession, AnOwnerThatTakesTheNameOverDirectlyIsANewFramework) {
  ASSERT_EQ(sessionKind(), FrameworkKind::gnomeShell);
  test_support::ChangeCounts changes;
  ASSERT_EQ(enabledIds(), driver_->enabledIds());
  // A resident server, which keeps the current source from the signals.
  testing_support::TempHome home;
  const std::string zorvel = testing_support::programPath("zorvel");
  testing_support::run(zorvel, {});
  ASSERT_TRUE(testing_support::eventually(
      [] { return std::filesystem::is_socket(platform::stateDirectory() + "/zorvel/sock"); }));
  ASSERT_EQ(testing_support::run(zorvel, {}).out, driver_->currentId() + "\n");
  // A second connection of the shell, with an object of the extension's
  // interface that lists one source of its own, queued for the name.
  std::optional<std::string> second = shell_.eval(
      "(() => { const Gio = imports.gi.Gio; "
      "const address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, null); "
      "const connection = Gio.DBusConnection.new_for_address_sync(address, "
      "Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | "
      "Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, null, null); "
      "const object = Gio.DBusExportedObject.wrapJSObject('<node><interface "
      "name=\"org.morvanty.Zorvel.Shell1\"><method name=\"Sources\"><arg type=\"a(sssb)\" "
      "direction=\"out\"/></method><method name=\"Current\"><arg type=\"(sssb)\" "
      "direction=\"out\"/></method><method name=\"FocusedWindowPid\"><arg type=\"u\" "
      "direction=\"out\"/></method><signal name=\"SourcesChanged\"/><signal "
      "name=\"CurrentSourceChanged\"><arg type=\"s\"/></signal></interface></node>', { "
      "Sources() { return [['second', 'Second owner', 'en', true]]; }, "
      "Current() { return ['second', 'Second owner', 'en', true]; }, "
      "FocusedWindowPid() { return 0; } }); "
      "object.export(connection, '/org/morvanty/Zorvel'); "
      "const id = Gio.bus_own_name_on_connection(connection, 'org.morvanty.Zorvel', "
      "Gio.BusNameOwnerFlags.NONE, null, null); "
      "globalThis.zorvelSecondOwner = {connection, object, id}; "
      "return connection.get_unique_name(); })()");
  struct Restore {
    ShellBus& shell;
    ~Restore() {
      shell.eval(
          "(() => { const s = globalThis.zorvelSecondOwner; if (!s) return true; "
          "imports.gi.Gio.bus_unown_name(s.id); s.object.unexport(); "
          "s.connection.close_sync(null); delete globalThis.zorvelSecondOwner; return true; })()");
      shell.eval(extensionManagerCall("enableExtension"));
    }
  } restore{shell_};
  ASSERT_TRUE(second);
  ASSERT_TRUE(testing_support::eventually([&] { return shell_.extensionNameQueue().size() == 2; }));

  ASSERT_TRUE(shell_.eval(extensionManagerCall("disableExtension")));
  EXPECT_TRUE(runLoopUntil([&] { return enabledIds() == std::vector<std::string>{"second"}; }))
      << "the new owner's list is not read";
  EXPECT_EQ(sessionKind(), FrameworkKind::gnomeShell);
  EXPECT_EQ(idOf(platform::TISCopyCurrentKeyboardInputSource()), "second");
  EXPECT_TRUE(testing_support::eventually([&] {
    return testing_support::run(zorvel, {}).out == "second\n";
  })) << "the resident server kept the old owner's source";
  drainMainQueue();
  changes.enabled = 0;
  ASSERT_TRUE(
      shell_.eval("globalThis.zorvelSecondOwner.object.emit_signal('SourcesChanged', "
                  "null) === undefined"));
  EXPECT_TRUE(runLoopUntil([&] { return changes.enabled > 0; }))
      << "the new owner's signal is not heard";
}

// A test that lacks a tool skips, except under CI=true, where the tool must
// be there.
#define SKIP_OR_FAIL_IN_CI(why)                                                    \
  do {                                                                             \
    const char* ci = std::getenv("CI");                                            \
    if (ci != nullptr && std::string(ci) == "true") FAIL() << why << " (CI=true)"; \
    GTEST_SKIP() << why;                                                           \
  } while (false)

bool canShowWindows() {
  return std::system(
             "/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\")' "
             "2>/dev/null") == 0;
}

// A GTK program's window on the shell's display, shown and presented: a
// native Wayland client, or an X11 one through Xwayland when `x11` holds
// the shell's X display and its authority file.
std::unique_ptr<testing_support::Child> showWindow(const std::vector<std::string>& x11 = {}) {
  std::vector<std::string> args;
  if (x11.empty()) {
    args = {"GDK_BACKEND=wayland"};
  } else {
    args = x11;
    args.push_back("GDK_BACKEND=x11");
  }
  args.insert(args.end(),
              {"/usr/bin/python3", "-c",
               "import gi, sys; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
               "w = Gtk.Window(title='zorvel test'); w.connect('destroy', Gtk.main_quit); "
               "w.show_all(); w.present(); Gtk.main()"});
  return std::make_unique<testing_support::Child>("/usr/bin/env", args);
}

// DISPLAY and XAUTHORITY as the shell gives them to its X11 clients; empty
// when it runs without Xwayland.
std::vector<std::string> shellX11Environment(ShellBus& shell) {
  std::vector<std::string> environment;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    std::optional<std::string> text =
        shell.eval(std::string("imports.gi.GLib.getenv('") + name + "')");
    nlohmann::json value = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!value.is_string()) return {};
    environment.push_back(std::string(name) + "=" + value.get<std::string>());
  }
  return environment;
}

// The shell names the window's process while it has the focus, and nobody
// once it is gone.
void expectFocusFollows(const std::vector<std::string>& x11) {
  EXPECT_FALSE(platform::frontmostApplicationPid()) << "no window yet";
  auto window = showWindow(x11);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return platform::frontmostApplicationPid() == window->pid(); },
      std::chrono::seconds(20)));
  window.reset();
  EXPECT_TRUE(testing_support::eventually([] { return !platform::frontmostApplicationPid(); },
                                          std::chrono::seconds(20)));
}

TEST_F(GnomeShellSession, TheFocusedWindowComesFromTheShell) {
  if (!canShowWindows())
    SKIP_OR_FAIL_IN_CI("needs python3-gi and GTK 3 (scripts/install-deps --tests)");
  expectFocusFollows({});
}

TEST_F(GnomeShellSession, AnXwaylandWindowsProcessComesFromTheShellToo) {
  if (!canShowWindows())
    SKIP_OR_FAIL_IN_CI("needs python3-gi and GTK 3 (scripts/install-deps --tests)");
  std::vector<std::string> x11 = shellX11Environment(shell_);
  if (x11.empty()) GTEST_SKIP() << "the shell runs without Xwayland (see scripts/im-session)";
  expectFocusFollows(x11);
}

TEST_F(GnomeShellSession, TheHostIsToldWhetherTheBrowserWasInFront) {
  if (!canShowWindows())
    SKIP_OR_FAIL_IN_CI("needs python3-gi and GTK 3 (scripts/install-deps --tests)");
  testing_support::TempHome home;
  std::filesystem::create_directories(home.path() + "/Library/Logs");
  host::test_support::Host host;
  host.waitUntilReady();

  // Another application's window in front, then none: the shell tells.
  auto editor = showWindow();
  ASSERT_TRUE(testing_support::eventually(
      [&] { return platform::frontmostApplicationPid() == editor->pid(); },
      std::chrono::seconds(20)));
  ASSERT_TRUE(driver_->selectAsUser(driver_->koreanInputMethod()));
  nlohmann::json changed = host.readMessage();
  EXPECT_EQ(changed.value("type", ""), "changed") << changed.dump();
  EXPECT_EQ(changed.value("lang", ""), "ko") << changed.dump();
  EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
  EXPECT_EQ(changed.value("browserFront", true), false) << changed.dump();

  editor.reset();
  ASSERT_TRUE(testing_support::eventually([] { return !platform::frontmostApplicationPid(); },
                                          std::chrono::seconds(20)));
  ASSERT_TRUE(driver_->selectAsUser(driver_->englishLayout()));
  changed = host.readMessage();
  EXPECT_EQ(changed.value("lang", ""), "en") << changed.dump();
  EXPECT_EQ(changed.value("browserFront", false), true) << changed.dump();
}

}  // namespace
