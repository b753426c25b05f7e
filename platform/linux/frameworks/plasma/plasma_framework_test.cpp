// Plasma's keyboard layouts as the session's framework, inside
// scripts/im-session kwin (KWin on Wayland with the layouts us, kr, de,
// de(nodeadkeys) and no
// input method): listed, switched by zorvel and by the user (setLayout from
// outside, as the user's shortcut does), with the host's "changed". Inside
// scripts/im-session kwin_fcitx5: Fcitx5 is the framework, the layouts stand
// in while it is gone, and it takes over again when it comes back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_program_test_support.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/frameworks/plasma/plasma_layouts.h"
#include "platform/linux/test_support/beside_fcitx5_test_support.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "platform/linux/test_support/layouts_test_support.h"
#include "platform/text_input_sources.h"
#include "testing/programs.h"

namespace {

namespace dbus = platform::linux_backend::dbus;
using host::test_support::Host;
using nlohmann::json;
using platform::linux_backend::FrameworkKind;
using platform::linux_backend::kPlasmaKeyboardName;
using platform::linux_backend::kPlasmaLayoutsInterface;
using platform::linux_backend::kPlasmaLayoutsPath;
using platform::linux_backend::test_support::besideFcitx5;
using platform::linux_backend::test_support::ChangeCounts;
using platform::linux_backend::test_support::enabledIds;
using platform::linux_backend::test_support::expectFcitx5TakesOverFrom;
using platform::linux_backend::test_support::expectTheUsersLayoutsAreTheSources;
using platform::linux_backend::test_support::expectTheUsersSwitchIsAnnouncedAndKnown;
using platform::linux_backend::test_support::expectZorvelSwitchesAndReadsTheLayout;
using platform::linux_backend::test_support::idOf;
using platform::linux_backend::test_support::runLoopUntil;
using testing_support::programPath;
using testing_support::run;

bool inLayoutsSession() {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  return framework != nullptr && std::string(framework) == "kwin";
}

// What the user's shortcut and the layout applet do: KWin's own interface,
// over a connection of the test's own.
class PlasmaUser {
 public:
  std::optional<uint32_t> layout() {
    dbus::Message reply = bus_->call(call("getLayout"), 5000);
    if (!reply) return std::nullopt;
    return dbus::Reader(reply.get()).readUint32();
  }
  bool setLayout(uint32_t index) {
    dbus::Message request = call("setLayout");
    dbus_uint32_t value = index;
    dbus_message_append_args(request.get(), DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    dbus::Message reply = bus_->call(std::move(request), 5000);
    return reply && dbus::Reader(reply.get()).readBool().value_or(false);
  }

 private:
  static dbus::Message call(const char* method) {
    return dbus::methodCall(kPlasmaKeyboardName, kPlasmaLayoutsPath, kPlasmaLayoutsInterface,
                            method);
  }
  std::unique_ptr<dbus::Connection> bus_ = dbus::Connection::openSessionBus();
};

class PlasmaLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inLayoutsSession()) GTEST_SKIP() << "runs inside scripts/im-session kwin";
    ASSERT_TRUE(user_.setLayout(0));
  }
  testing_support::TempHome home_;
  PlasmaUser user_;
};

TEST_F(PlasmaLayouts, TheUsersLayoutsAreTheSources) {
  expectTheUsersLayoutsAreTheSources(FrameworkKind::plasma);
}

TEST_F(PlasmaLayouts, ZorvelSwitchesAndReadsKWinsLayout) {
  expectZorvelSwitchesAndReadsTheLayout([this] { return user_.layout(); });
}

TEST_F(PlasmaLayouts, TheUsersSwitchIsAnnouncedAndKnown) {
  expectTheUsersSwitchIsAnnouncedAndKnown(
      [this](uint32_t index) { return user_.setLayout(index); });
}

// With no Korean input method, the host's Korean is the Korean layout, as
// everywhere its lookup finds no input method for Korean (GNOME with xkb:kr
// alone too); the user's switch to it and the host's own back to English are
// both "changed".
TEST_F(PlasmaLayouts, TheHostReportsLayoutChanges) {
  Host host;
  host.request({{"cmd", "hello"}});
  json hello = host.readMessage();
  EXPECT_EQ(hello.value("en", ""), "us") << hello.dump();
  EXPECT_EQ(hello.value("ko", ""), "kr") << hello.dump();
  ASSERT_TRUE(user_.setLayout(1));
  json changed = host.readMessage();
  EXPECT_EQ(changed.value("type", ""), "changed") << changed.dump();
  EXPECT_EQ(changed.value("lang", ""), "ko") << changed.dump();
  EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
  host.request({{"cmd", "set"}, {"lang", "en"}, {"id", 1}});
  std::map<std::string, json> replies = host.readTwoMessages();
  EXPECT_EQ(replies["set"].value("switched", false), true) << replies["set"].dump();
  EXPECT_EQ(replies["changed"].value("lang", ""), "en") << replies["changed"].dump();
  EXPECT_EQ(replies["changed"].value("byUser", true), false) << replies["changed"].dump();
  EXPECT_EQ(user_.layout(), 0u);
}

TEST(PlasmaBesideFcitx5, FcitxIsTheFrameworkAndTakesOverAgainWhenItComesBack) {
  if (!besideFcitx5("kwin")) GTEST_SKIP() << "runs inside scripts/im-session kwin_fcitx5";
  expectFcitx5TakesOverFrom(FrameworkKind::plasma);
}

}  // namespace
