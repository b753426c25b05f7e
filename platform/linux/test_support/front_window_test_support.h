#pragma once
// What the tests of the window in front on a compositor (sway, KWin) share.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/linux/test_support/test_window.h"
#include "testing/programs.h"

namespace platform::linux_backend::test_support {

// A window on `backend`, then one on the other, then the second closed: the
// process in front is each in turn, then the first's again. The first window,
// still shown.
inline std::unique_ptr<testing_support::Child> expectFrontFollowsTwoWindows(
    const std::string& backend) {
  using testing_support::eventually;
  auto first = showWindow(backend);
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == first->pid(); },
                         std::chrono::seconds(20)));
  auto second = showWindow(backend == "wayland" ? "x11" : "wayland");
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == second->pid(); },
                         std::chrono::seconds(20)));
  second.reset();
  EXPECT_TRUE(eventually([&] { return platform::frontmostApplicationPid() == first->pid(); },
                         std::chrono::seconds(20)));
  return first;
}

}  // namespace platform::linux_backend::test_support
