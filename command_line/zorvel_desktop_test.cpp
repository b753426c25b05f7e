// zorvel on the desktop of this build's backend, driven as its user would
// drive it (testing/desktop_driver.h): printing, switching, unknown
// identifiers, and the resident server that follows the desktop's changes.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

using testing_support::eventually;
using testing_support::programPath;
using testing_support::RunResult;
using testing_support::TempHome;

RunResult zorvel(const std::vector<std::string>& args) { return testing_support::run(programPath("zorvel"), args); }

class ZorvelOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override { driver_ = testing_support::makeDesktopDriver(); }

  std::string korean() const { return driver_->koreanInputMethod(); }
  std::string english() const { return driver_->englishLayout(); }

  // The first call finds no server and starts one; the calls after it are
  // forwarded once it listens.
  void startServer() {
    zorvel({});
    std::string socket = home_.path() + "/.local/state/zorvel/sock";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
  }

  TempHome home_;
  std::unique_ptr<testing_support::DesktopDriver> driver_;
};

TEST_F(ZorvelOnTheDesktop, PrintsTheSourceTheUserSelected) {
  for (bool served : {false, true}) {
    if (served) startServer();
    for (const std::string& id : {korean(), english()}) {
      ASSERT_TRUE(driver_->selectAsUser(id));
      ASSERT_TRUE(eventually([&] { return driver_->currentId() == id; }));
      RunResult result = zorvel({});
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.out, id + "\n") << (served ? "forwarded" : "local");
    }
  }
}

TEST_F(ZorvelOnTheDesktop, SwitchesToTheSourceNamed) {
  for (bool served : {false, true}) {
    if (served) startServer();
    for (const std::string& id : {korean(), english(), korean()}) {
      RunResult result = zorvel({id});
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.out, "") << id;
      EXPECT_TRUE(eventually([&] { return driver_->currentId() == id; }))
          << id << (served ? " forwarded" : " local");
    }
  }
}

TEST_F(ZorvelOnTheDesktop, ReportsAnIdentifierTheDesktopLacks) {
  const std::string unknown = driver_->unknownId();
  for (bool served : {false, true}) {
    if (served) startServer();
    std::string before = driver_->currentId();
    RunResult result = zorvel({unknown});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Input source " + unknown + " does not exist!\n");
    EXPECT_EQ(driver_->currentId(), before);
  }
}

TEST_F(ZorvelOnTheDesktop, TheServerFollowsTheEnabledSet) {
  startServer();
  ASSERT_TRUE(driver_->setEnabled(korean(), false));
  // The server hears of the change when it hears of it: until then it may
  // still switch, so each try starts from English.
  EXPECT_TRUE(eventually([&] {
    driver_->selectAsUser(english());
    return zorvel({korean()}).out == "Input source " + korean() + " does not exist!\n";
  }));
  EXPECT_EQ(driver_->currentId(), english());

  ASSERT_TRUE(driver_->setEnabled(korean(), true));
  RunResult result = zorvel({korean()});
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(eventually([&] { return driver_->currentId() == korean(); }));
}

}  // namespace
