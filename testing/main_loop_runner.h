#pragma once
// For tests of code on the main loop: runs it with a time limit, so a missed
// event fails the test instead of hanging it.

#include <chrono>

#include "platform/main_loop.h"

namespace testing_support {

// Runs the main loop until stopMainLoop() is called; false when `limit`
// passed first.
inline bool runMainLoopUntilStopped(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  bool timedOut = false;
  platform::Registration guard =
      platform::addTimer(static_cast<double>(limit.count()) / 1000.0, 0, [&] {
        timedOut = true;
        platform::stopMainLoop();
      });
  platform::runMainLoop();
  guard.reset();
  return !timedOut;
}

}  // namespace testing_support
