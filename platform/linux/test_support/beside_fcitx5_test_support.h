#pragma once
// What the tests of a compositor's layouts beside Fcitx5 share (inside
// scripts/im-session sway_fcitx5 or kwin_fcitx5): Fcitx5 is the framework,
// the layouts stand in while it is gone, and it takes over again when it
// comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/test_support/framework_test_support.h"
#include "testing/programs.h"

namespace platform::linux_backend::test_support {

// Inside scripts/im-session `compositor`_fcitx5.
inline bool besideFcitx5(const std::string& compositor) {
  const char* session = std::getenv("IM_SESSION_COMPOSITOR");
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  return session != nullptr && session == compositor && framework != nullptr &&
         std::string(framework) == "fcitx5";
}

// "$IM_SESSION" stop and start: Fcitx5 ends and starts again, the compositor
// stays.
inline bool fcitx5Session(const std::string& command) {
  return testing_support::run(std::getenv("IM_SESSION"), {command}, "", std::chrono::seconds(90))
             .exitStatus == 0;
}

inline FrameworkKind sessionKind() {
  auto* framework = sessionFramework();
  return framework != nullptr ? framework->kind() : FrameworkKind::ibus;
}

// Fcitx5 stopped: the compositor's `layouts` are the framework, with its
// layouts us, kr, de, de(nodeadkeys); Fcitx5 started again: it is the
// framework again, and both changes are announced.
inline void expectFcitx5TakesOverFrom(FrameworkKind layouts) {
  ASSERT_EQ(sessionKind(), FrameworkKind::fcitx5);
  ChangeCounts changes;
  ASSERT_TRUE(fcitx5Session("stop"));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }));
  EXPECT_TRUE(runLoopUntil([&] { return sessionKind() == layouts; }));
  EXPECT_EQ(enabledIds(), (std::vector<std::string>{"us", "kr", "de", "de(nodeadkeys)"}));
  changes.selection = changes.enabled = 0;
  ASSERT_TRUE(fcitx5Session("start"));
  EXPECT_TRUE(runLoopUntil([&] { return changes.selection > 0 && changes.enabled > 0; }))
      << "Fcitx5's return is announced";
  EXPECT_EQ(sessionKind(), FrameworkKind::fcitx5);
  std::vector<std::string> ids = enabledIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), "keyboard-us");
}

}  // namespace platform::linux_backend::test_support
