// morvanty-host on the desktop of this build's backend, as the browser and
// the user meet it (testing/desktop_driver.h): the sources it offers, its
// own switches and the user's, each reported with a "changed" message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

using nlohmann::json;
using testing_support::eventually;

std::string frame(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string prefix(4, '\0');
  std::memcpy(prefix.data(), &length, 4);
  return prefix + body;
}

// The host as its browser sees it.
class Host {
 public:
  Host() : child_(testing_support::programPath("morvanty-host"), {}) {}

  void request(const json& message) { child_.write(frame(message.dump())); }
  void closeInput() { child_.closeInput(); }

  // The next message; null when the output ended or nothing came in time.
  json readMessage() {
    if (unread_.empty()) return readFrame();
    json message = unread_.front();
    unread_.pop_front();
    return message;
  }

  // The next message of `type`; the others read on the way are kept, in
  // their order, for the next reads (a "changed" message and a reply come in
  // an order the host does not fix).
  json readMessageOfType(const std::string& type) {
    auto isOfType = [&](const json& message) { return message.value("type", "") == type; };
    auto kept = std::find_if(unread_.begin(), unread_.end(), isOfType);
    if (kept != unread_.end()) {
      json message = *kept;
      unread_.erase(kept);
      return message;
    }
    for (int i = 0; i < 4; ++i) {
      json message = readFrame();
      if (message.is_null() || isOfType(message)) return message;
      unread_.push_back(message);
    }
    return json();
  }

  // Once answered, the host runs its main loop and watches for changes.
  void waitUntilReady() {
    request({{"cmd", "get"}, {"id", "ready"}});
    EXPECT_EQ(readMessageOfType("state").value("id", ""), "ready");
  }

 private:
  json readFrame() {
    auto prefix = child_.read(4);
    if (!prefix) return json();
    uint32_t length = 0;
    std::memcpy(&length, prefix->data(), 4);
    auto body = child_.read(length);
    return body ? json::parse(*body, nullptr, false) : json();
  }

  testing_support::Child child_;
  std::deque<json> unread_;
};

class HostOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = testing_support::makeDesktopDriver();
    ASSERT_TRUE(driver_->selectAsUser(english()));
    ASSERT_TRUE(eventually([&] { return driver_->currentId() == english(); }));
    // With no application in front, the browser counts as in front.
    noFrontmost_ = driver_->setFrontmost(std::nullopt);
  }

  std::string korean() const { return driver_->koreanInputMethod(); }
  std::string english() const { return driver_->englishLayout(); }

  void expectChanged(const json& message, const std::string& lang, bool byUser) {
    EXPECT_EQ(message.value("lang", ""), lang) << message.dump();
    EXPECT_EQ(message.value("byUser", !byUser), byUser) << message.dump();
    ASSERT_TRUE(message.contains("browserFront") && message["browserFront"].is_boolean());
    if (noFrontmost_) {
      EXPECT_TRUE(message["browserFront"].get<bool>());
    }
  }

  testing_support::TempHome home_;
  std::unique_ptr<testing_support::DesktopDriver> driver_;
  bool noFrontmost_ = false;
};

TEST_F(HostOnTheDesktop, OffersTheDesktopsKoreanAndEnglishSources) {
  Host host;
  host.request({{"cmd", "hello"}});
  json hello = host.readMessageOfType("hello");
  EXPECT_EQ(hello.value("ko", ""), korean());
  EXPECT_EQ(hello.value("en", ""), english());
  EXPECT_EQ(hello.value("lang", ""), "en");
  host.request({{"cmd", "get"}, {"id", 1}});
  EXPECT_EQ(host.readMessageOfType("state"), (json{{"type", "state"}, {"id", 1}, {"lang", "en"}}));
}

TEST_F(HostOnTheDesktop, SwitchesAndReportsItsOwnSwitches) {
  Host host;
  host.waitUntilReady();
  struct Case {
    std::string lang, source;
  };
  for (const Case& c : {Case{"ko", korean()}, Case{"en", english()}, Case{"ko", korean()}}) {
    host.request({{"cmd", "set"}, {"lang", c.lang}, {"id", c.lang}});
    json reply = host.readMessageOfType("set");
    EXPECT_EQ(reply.value("switched", false), true) << c.lang;
    expectChanged(host.readMessageOfType("changed"), c.lang, false);
    EXPECT_TRUE(eventually([&] { return driver_->currentId() == c.source; })) << c.lang;
  }
}

TEST_F(HostOnTheDesktop, ReportsTheUsersSwitches) {
  Host host;
  host.waitUntilReady();
  for (const auto& [source, lang] : {std::pair{korean(), "ko"}, std::pair{english(), "en"}}) {
    ASSERT_TRUE(driver_->selectAsUser(source));
    expectChanged(host.readMessageOfType("changed"), lang, true);
  }
}

struct UsersSwitchAfterTheHosts {
  const char* name;
  bool startInKorean;
  std::vector<std::string> asked;   // each answered before the next is asked
  std::chrono::milliseconds pause;  // between two requests
};

// The user who switches to English at once after the host's replies keeps
// English: the Korean re-check, due 0.25 s after the request, runs no zorvel,
// whether the desktop showed the host's switch or (polled) never did, and
// the user's switch is reported as the user's.
TEST_F(HostOnTheDesktop, TheUsersSwitchRightAfterTheHostsStands) {
  const UsersSwitchAfterTheHosts cases[] = {
      {"English right after Korean", false, {"ko"}, std::chrono::milliseconds(0)},
      {"English after English, then Korean 30 ms later",
       true,
       {"en", "ko"},
       std::chrono::milliseconds(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.startInKorean) {
      ASSERT_TRUE(driver_->selectAsUser(korean()));
      ASSERT_TRUE(eventually([&] { return driver_->currentId() == korean(); }));
    }
    Host host;
    host.waitUntilReady();
    for (size_t i = 0; i < c.asked.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(c.pause);
      host.request({{"cmd", "set"}, {"lang", c.asked[i]}, {"id", static_cast<int>(i)}});
      ASSERT_EQ(host.readMessageOfType("set").value("lang", ""), c.asked[i]);
    }
    ASSERT_TRUE(driver_->selectAsUser(english()));
    // The re-check's delay with a second of slack for a loaded machine.
    EXPECT_FALSE(eventually([&] { return driver_->currentId() != english(); },
                            std::chrono::milliseconds(1250)));
    EXPECT_EQ(driver_->currentId(), english());
    // The extension is told last of the user's English, as the user's. A
    // desktop that is polled may have shown neither the host's Korean nor
    // the user's English: then it tells nothing, unless it started in Korean.
    host.closeInput();
    std::optional<json> lastChange;
    for (json message = host.readMessage(); !message.is_null(); message = host.readMessage())
      if (message.value("type", "") == "changed") lastChange = message;
    if (lastChange) {
      expectChanged(*lastChange, "en", true);
    } else {
      EXPECT_FALSE(c.startInKorean) << "the change from Korean is reported";
    }
  }
}

TEST_F(HostOnTheDesktop, FollowsTheEnabledSet) {
  Host host;
  host.waitUntilReady();
  ASSERT_TRUE(driver_->setEnabled(korean(), false));
  EXPECT_TRUE(eventually([&] {
    host.request({{"cmd", "hello"}});
    return host.readMessageOfType("hello").value("ko", "?").empty();
  }));
  ASSERT_TRUE(driver_->setEnabled(korean(), true));
  EXPECT_TRUE(eventually([&] {
    host.request({{"cmd", "hello"}});
    return host.readMessageOfType("hello").value("ko", "") == korean();
  }));
}

}  // namespace
