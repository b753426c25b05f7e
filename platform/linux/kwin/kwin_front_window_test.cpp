// The window in front on KWin Wayland, inside scripts/im-session kwin or
// kwin_fcitx5: a native Wayland window's process and an Xwayland window's
// are named as in front, asked once (a script loaded, run and unloaded) and
// while the process observes the desktop (a script left loaded reports each
// activation).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_program_test_support.h"
#include "platform/application.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/front_window_test_support.h"
#include "platform/linux/test_support/test_window.h"
#include "testing/programs.h"

namespace {

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::test_support::expectFrontFollowsTwoWindows;
using platform::linux_backend::test_support::showWindow;
using testing_support::eventually;

bool inKWinSession() {
  const char* compositor = std::getenv("IM_SESSION_COMPOSITOR");
  return compositor != nullptr && std::string(compositor) == "kwin";
}

// Whether KWin has a script of that name loaded.
bool scriptLoaded(const std::string& name) {
  auto bus = dbus::Connection::openSessionBus();
  dbus::Message request =
      dbus::methodCall("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded");
  dbus::appendString(request.get(), name);
  dbus::Message reply = bus->call(std::move(request), 5000);
  return reply && dbus::Reader(reply.get()).readBool().value_or(false);
}

class KWinFrontWindow : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!inKWinSession()) GTEST_SKIP() << "runs inside scripts/im-session kwin";
  }
};

TEST_P(KWinFrontWindow, TheActiveWindowsProcessIsInFront) {
  ASSERT_TRUE(eventually([] { return !platform::frontmostApplicationPid(); })) << "no window yet";
  auto window = showWindow(GetParam());
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == window->pid(); },
                         std::chrono::seconds(20)));
  std::string oneShot = "zorvel-front-" + std::to_string(getpid());
  EXPECT_FALSE(scriptLoaded(oneShot)) << "unloaded after its answer";
  window.reset();
  EXPECT_TRUE(
      eventually([] { return !platform::frontmostApplicationPid(); }, std::chrono::seconds(20)));
}

// Observed, the answer comes from what the loaded script pushed: the same
// processes, and the script stays loaded meanwhile.
TEST_P(KWinFrontWindow, WhileObservedKWinPushesEachActivation) {
  platform::Registration observing = platform::linux_backend::observeSession([](auto) {});
  std::optional<pid_t> none = platform::frontmostApplicationPid();
  EXPECT_FALSE(none);
  std::string watch = "zorvel-front-" + std::to_string(getpid()) + "-watch";
  ASSERT_TRUE(scriptLoaded(watch));
  auto first = expectFrontFollowsTwoWindows(GetParam());
  EXPECT_TRUE(scriptLoaded(watch));
}

// The browser host watches the window in front once a change makes it ask:
// with another application's window in front, the browser (the host's
// parent, here the test) is not. The host ends by _exit, which leaves its
// script loaded: the script notices at the next activation that the host's
// connection is gone and unloads itself.
TEST(KWinFrontWindowWatch, AHostsScriptOutlivesItOnlyUntilTheNextActivation) {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  if (framework == nullptr || std::string(framework) != "kwin")
    GTEST_SKIP() << "runs inside scripts/im-session kwin";
  testing_support::TempHome home;
  auto other = showWindow("wayland");
  ASSERT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == other->pid(); },
                         std::chrono::seconds(20)));
  host::test_support::Host host;
  host.waitUntilReady();
  std::string watch = "zorvel-front-" + std::to_string(host.pid()) + "-watch";
  EXPECT_FALSE(scriptLoaded(watch));
  // The user's switch to the Korean layout (another language to the host),
  // which the host reports with browserFront.
  ASSERT_EQ(std::system("gdbus call --session --dest org.kde.keyboard --object-path /Layouts "
                        "--method org.kde.KeyboardLayouts.setLayout 1 >/dev/null"),
            0);
  nlohmann::json changed = host.readMessage();
  EXPECT_EQ(changed.value("type", ""), "changed") << changed.dump();
  EXPECT_EQ(changed.value("browserFront", true), false) << changed.dump();
  EXPECT_TRUE(scriptLoaded(watch));
  host.closeInput();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(scriptLoaded(watch)) << "ended by _exit, the host unloaded nothing";
  auto next = showWindow("x11");
  EXPECT_TRUE(eventually([&] { return !scriptLoaded(watch); }, std::chrono::seconds(20)));
  std::system(
      "gdbus call --session --dest org.kde.keyboard --object-path /Layouts "
      "--method org.kde.KeyboardLayouts.setLayout 0 >/dev/null");
}

// Restarts the session's KWin (scripts/im-session stop and start). The tests
// after this one, and the X clients they show, keep the session's DISPLAY:
// should another session's X server have taken that display meanwhile, KWin
// is restarted again.
bool restartKWin() {
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (std::system("\"$IM_SESSION\" stop && \"$IM_SESSION\" start") != 0) return false;
    std::ifstream file(std::string(std::getenv("IM_SESSION_DIR")) + "/kwin-display");
    std::string now;
    if (std::getline(file, now) && now == display) return true;
  }
  return false;
}

void setLayout(int index) {
  std::string command =
      "gdbus call --session --dest org.kde.keyboard --object-path /Layouts "
      "--method org.kde.KeyboardLayouts.setLayout " +
      std::to_string(index) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The host's next "changed" to `lang`; what it said before of other
// languages (KWin's layouts going and coming back) passes.
nlohmann::json changedTo(host::test_support::Host& host, const std::string& lang) {
  std::string passed;
  for (int i = 0; i < 10; ++i) {
    nlohmann::json message = host.readMessage();
    if (!message.is_object()) break;
    if (message.value("type", "") == "changed" && message.value("lang", "") == lang) return message;
    passed += message.dump() + " ";
  }
  ADD_FAILURE() << "no change to " << lang << " after " << passed;
  return nlohmann::json::object();
}

// KWin restarted under a watching host (as kwin_wayland_wrapper restarts a
// KWin that crashed): the host loads its script into the new KWin and
// reports the new KWin's window in front, never what the KWin before last
// said.
TEST(KWinFrontWindowWatch, AHostWatchesAKWinRestartedUnderIt) {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  if (framework == nullptr || std::string(framework) != "kwin")
    GTEST_SKIP() << "runs inside scripts/im-session kwin";
  testing_support::TempHome home;
  auto other = showWindow("wayland");
  ASSERT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == other->pid(); },
                         std::chrono::seconds(20)));
  host::test_support::Host host;
  host.waitUntilReady();
  ASSERT_NO_FATAL_FAILURE(setLayout(1));
  EXPECT_EQ(changedTo(host, "ko").value("browserFront", true), false);

  ASSERT_TRUE(restartKWin());
  other.reset();
  auto next = showWindow("wayland");
  ASSERT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == next->pid(); },
                         std::chrono::seconds(20)));
  // The new KWin starts in the first layout, English.
  ASSERT_NO_FATAL_FAILURE(setLayout(1));
  nlohmann::json changed = changedTo(host, "ko");
  EXPECT_EQ(changed.value("browserFront", true), false) << changed.dump();
  EXPECT_TRUE(scriptLoaded("zorvel-front-" + std::to_string(host.pid()) + "-watch"));
  host.closeInput();
  EXPECT_EQ(host.wait(), 0);
  setLayout(0);
}

// A restarted KWin that has not reported its window in front (here its
// script cannot even be written: the host has no runtime folder) is not
// taken to have the browser in front: nothing says it does.
TEST(KWinFrontWindowWatch, ARestartedKWinThatHasNotReportedHasNoBrowserInFront) {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  if (framework == nullptr || std::string(framework) != "kwin")
    GTEST_SKIP() << "runs inside scripts/im-session kwin";
  testing_support::TempHome home;
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  host::test_support::Host host;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  host.waitUntilReady();
  ASSERT_TRUE(restartKWin());
  ASSERT_NO_FATAL_FAILURE(setLayout(1));
  nlohmann::json changed = changedTo(host, "ko");
  EXPECT_EQ(changed.value("browserFront", true), false) << changed.dump();
  host.closeInput();
  EXPECT_EQ(host.wait(), 0);
  setLayout(0);
}

// Anyone on the session bus can call where KWin's script reports: a report
// that any other connection sends (here to every connection on the bus,
// before the process asks) changes nothing.
TEST(KWinFrontWindowWatch, AReportFromAnyoneButKWinIsIgnored) {
  if (!inKWinSession()) GTEST_SKIP() << "runs inside scripts/im-session kwin";
  platform::Registration observing = platform::linux_backend::observeSession([](auto) {});
  auto window = showWindow("wayland");
  ASSERT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == window->pid(); },
                         std::chrono::seconds(20)));
  auto forger = dbus::Connection::openSessionBus();
  ASSERT_TRUE(forger);
  dbus::Message list =
      dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ListNames");
  dbus::Message names = forger->call(std::move(list), 5000);
  ASSERT_TRUE(names);
  std::optional<std::vector<std::string>> connections = dbus::Reader(names.get()).readStrings();
  ASSERT_TRUE(connections);
  for (const std::string& name : *connections) {
    if (name.empty() || name[0] != ':' || name == forger->uniqueName()) continue;
    dbus::Message report = dbus::methodCall(name, "/org/morvanty/Zorvel/KWinFront",
                                            "org.morvanty.Zorvel.KWinFront1", "Front");
    dbus_int32_t pid = 1;
    ASSERT_TRUE(dbus_message_append_args(report.get(), DBUS_TYPE_INT32, &pid, DBUS_TYPE_INVALID));
    dbus_message_set_no_reply(report.get(), TRUE);
    forger->send(std::move(report));
  }
  // The bus has passed the reports on once it answers this.
  forger->call(dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId"),
               5000);
  EXPECT_EQ(platform::frontmostApplicationPid(), window->pid());
}

INSTANTIATE_TEST_SUITE_P(WaylandAndXwayland, KWinFrontWindow, ::testing::Values("wayland", "x11"));

}  // namespace
