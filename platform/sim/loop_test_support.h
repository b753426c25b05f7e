#pragma once
// For tests of code on the main loop: runs it with a time limit, so a missed
// event fails the test instead of hanging it.

#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>

#include "platform/main_loop.h"
#include "platform/unique_fd.h"

namespace platform::sim {

// Runs the main loop until stopMainLoop() is called; false when `limit`
// passed first.
inline bool runMainLoopUntilStopped(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  itimerspec due{};
  due.it_value.tv_sec = limit.count() / 1000;
  due.it_value.tv_nsec = (limit.count() % 1000) * 1'000'000;
  ::timerfd_settime(timer.get(), 0, &due, nullptr);
  bool timedOut = false;
  Registration guard = addReadSource(timer.get(), [&] {
    timedOut = true;
    stopMainLoop();
  });
  runMainLoop();
  guard.reset();
  return !timedOut;
}

}  // namespace platform::sim
