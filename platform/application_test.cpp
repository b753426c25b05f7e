// What every backend's application services promise where its desktop can be
// told what to show.

#include "platform/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

// Each test gets its own home and driver. `home` is declared first, so it exists before the driver
// is made and outlasts it.
class ApplicationTest : public ::testing::Test {
 protected:
  testing_support::TempHome home;
  std::unique_ptr<testing_support::DesktopDriver> desktop = testing_support::makeDesktopDriver();
};

TEST_F(ApplicationTest, MainScreenFollowsTheDesktop) {
  // Four different values, so that swapped fields would show.
  platform::Rect frame{0, 25, 1280, 775};
  // The setter's false means this backend cannot be told what to show, which skips the test
  // instead of failing it.
  if (!desktop->setMainScreen(frame)) GTEST_SKIP() << "this desktop's screen is its own";
  auto visible = platform::mainScreenVisibleFrame();
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->x, frame.x);
  EXPECT_EQ(visible->y, frame.y);
  EXPECT_EQ(visible->width, frame.width);
  EXPECT_EQ(visible->height, frame.height);
  ASSERT_TRUE(desktop->setMainScreen(std::nullopt));
  EXPECT_FALSE(platform::mainScreenVisibleFrame());
}

TEST_F(ApplicationTest, FrontmostApplicationFollowsTheDesktop) {
  if (!desktop->setFrontmost(getpid())) GTEST_SKIP() << "this desktop's front is its own";
  EXPECT_EQ(platform::frontmostApplicationPid(), getpid());
  // Once the first setting has worked, clearing it must work too, hence an assertion and no skip.
  ASSERT_TRUE(desktop->setFrontmost(std::nullopt));
  EXPECT_FALSE(platform::frontmostApplicationPid());
}

}  // namespace
