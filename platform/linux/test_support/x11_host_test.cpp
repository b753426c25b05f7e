// morvanty-host on an X11 desktop with IBus or Fcitx5: each "changed" message tells
// whether the browser (this test, the host's parent) was the frontmost
// application when the user switched. Run inside scripts/im-session, under
// scripts/x11-session.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/linux/frameworks/ibus/ibus.h"
#include "platform/linux/test_support/x11_test_display.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

using nlohmann::json;
using platform::x11::testing::TestDisplay;
using testing_support::eventually;

// The host as its browser sees it.
class Host {
 public:
  Host() : child_(testing_support::programPath("morvanty-host"), {}) {}

  void request(const json& message) {
    std::string body = message.dump();
    uint32_t length = static_cast<uint32_t>(body.size());
    std::string prefix(4, '\0');
    std::memcpy(prefix.data(), &length, 4);
    child_.write(prefix + body);
  }

  // The next message of `type`, skipping others; null when none came.
  json readMessageOfType(const std::string& type) {
    for (int i = 0; i < 4; ++i) {
      auto prefix = child_.read(4);
      if (!prefix) return json();
      uint32_t length = 0;
      std::memcpy(&length, prefix->data(), 4);
      auto body = child_.read(length);
      if (!body) return json();
      json message = json::parse(*body, nullptr, false);
      if (message.value("type", "") == type) return message;
    }
    return json();
  }

 private:
  testing_support::Child child_;
};

class HostOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver edits the framework's settings: never those of the user's
    // own desktop.
    if (getenv("IM_SESSION") == nullptr) {
      GTEST_SKIP() << "needs a private input-method session: run inside scripts/im-session";
    }
    const char* display = getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "needs an X display: run under scripts/x11-session";
    }
    // IBus names its address file after the display its daemon started on;
    // this test's X session is not that one.
    std::string savedDisplay = display;
    unsetenv("DISPLAY");
    std::string ibus = platform::linux_backend::ibusAddress();
    setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (!ibus.empty()) setenv("IBUS_ADDRESS", ibus.c_str(), 1);

    driver_ = testing_support::makeDesktopDriver();
    ASSERT_TRUE(driver_->selectAsUser(driver_->englishLayout()));
    user_ = std::make_unique<TestDisplay>();
    ASSERT_TRUE(user_->ok());
  }

  void TearDown() override { unsetenv("IBUS_ADDRESS"); }

  // A shown window of the application with process `pid`.
  xcb_window_t windowOf(uint32_t pid) {
    xcb_window_t window = user_->makeWindow(pid);
    user_->map(window);
    return window;
  }

  testing_support::TempHome home_;
  std::unique_ptr<testing_support::DesktopDriver> driver_;
  std::unique_ptr<TestDisplay> user_;
};

TEST_F(HostOnX11, ToldWhetherTheBrowserWasInFront) {
  xcb_window_t browser = windowOf(static_cast<uint32_t>(getpid()));
  xcb_window_t editor = windowOf(4501);
  Host host;
  host.request({{"cmd", "get"}, {"id", "ready"}});
  ASSERT_EQ(host.readMessageOfType("state").value("id", ""), "ready");

  struct Step {
    const char* name;
    std::optional<xcb_window_t> activate;  // nothing: the active window is cleared
    std::string source, lang;
    bool browserFront;
  };
  const Step steps[] = {
      {"browser in front", browser, driver_->koreanInputMethod(), "ko", true},
      {"editor in front", editor, driver_->englishLayout(), "en", false},
      {"between two activations", std::nullopt, driver_->koreanInputMethod(), "ko", false},
      {"browser in front again", browser, driver_->englishLayout(), "en", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.activate) {
      user_->activate(*step.activate);
      ASSERT_TRUE(eventually([&] { return user_->activeWindow() == *step.activate; }));
    } else {
      user_->clearActiveWindow();
    }
    ASSERT_TRUE(driver_->selectAsUser(step.source));
    json changed = host.readMessageOfType("changed");
    EXPECT_EQ(changed.value("lang", ""), step.lang) << changed.dump();
    EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
    EXPECT_EQ(changed.value("browserFront", !step.browserFront), step.browserFront)
        << changed.dump();
  }
}

}  // namespace
