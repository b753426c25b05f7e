/*
 * Fixes the log path at construction and supplies wall-clock readings in microseconds.
 */
#include "host/host_state.h"

#include "platform/paths.h"

namespace host {

std::string defaultLogURL() { return platform::logDirectory("morvanty") + "/MorvantyAuto.log"; }

HostState::HostState() : logURL(defaultLogURL()) {}

WallClockTime wallClockNow() {
  // A system clock with finer ticks would not convert implicitly.
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace host
