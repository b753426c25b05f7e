#include "host/host_state.h"

#include "platform/paths.h"

namespace host {

std::string logURL;
std::optional<std::string> expectedLang;
std::string lastKnownLang;
WallClockTime lastSetAt = distantPast;
std::mutex outLock;

void initializeState() {
  logURL = platform::logDirectory("morvanty") + "/MorvantyAuto.log";
  expectedLang.reset();
  lastKnownLang.clear();
  lastSetAt = distantPast;
}

WallClockTime wallClockNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace host
