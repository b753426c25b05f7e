// The stand-in's application services: its seeded screen, and the focus
// window as its journal shows it.

#include "platform/application.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sim/sim_control.h"
#include "testing/programs.h"

namespace {

// How they follow the desktop is the conformance suite's
// (platform/application_test.cpp); what the stand-in seeds is its own.
TEST(Application, SeedsAMainScreenAndNoFrontmostApplication) {
  testing_support::TempHome home;
  auto frame = platform::mainScreenVisibleFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->maxX(), 1440);
  EXPECT_EQ(frame->minY(), 25);
  EXPECT_EQ(frame->height, 875);
  EXPECT_FALSE(platform::frontmostApplicationPid());
}

// The focus window's whole life, shown by this test program run again as a
// child, because the window's end ends the process.
TEST(ApplicationChild, ShowsTheWindowAndTerminates) {
  if (getenv("SIM_WINDOW_CHILD") == nullptr) GTEST_SKIP() << "run by JournalsWindowsAndTermination";
  platform::showFocusWindow(
      [](const platform::Rect& frame) {
        return platform::Rect{frame.maxX() - 11, frame.minY() + 8, 3, 3};
      },
      0.05);
  FAIL() << "showFocusWindow() returned";
}

TEST(Application, JournalsWindowsAndTermination) {
  testing_support::TempHome home;
  setenv("SIM_WINDOW_CHILD", "1", 1);
  auto result = testing_support::run(
      *platform::executablePath(), {"--gtest_filter=ApplicationChild.ShowsTheWindowAndTerminates"});
  unsetenv("SIM_WINDOW_CHILD");
  ASSERT_EQ(result.exitStatus, 0) << result.out;

  auto journal = platform::sim::journal();
  std::vector<std::string> calls;
  for (const auto& entry : journal) {
    calls.push_back(entry["call"]);
    EXPECT_NE(entry["pid"], getpid());
  }
  ASSERT_EQ(calls, (std::vector<std::string>{"setActivationPolicy", "windowShown", "activate",
                                             "windowClosed", "terminate"}));
  EXPECT_EQ(journal[0]["policy"], 1);
  const auto& shown = journal[1];
  EXPECT_EQ(shown["rect"], nlohmann::json::array({1429.0, 33.0, 3.0, 3.0}));
  EXPECT_EQ(shown["styleMask"], 1);
  EXPECT_EQ(shown["backing"], 2);
  EXPECT_EQ(shown["defer"], false);
  EXPECT_EQ(shown["opaque"], true);
  EXPECT_EQ(shown["backgroundColor"], "purple");
  EXPECT_EQ(shown["titlebarAppearsTransparent"], true);
  EXPECT_EQ(shown["level"], 1000);
  EXPECT_EQ(shown["collectionBehavior"], 17);
  EXPECT_EQ(journal[2]["granted"], true);
  EXPECT_GE(journal[3]["shownMs"].get<int64_t>(), 50);
}

}  // namespace
