#pragma once
// What the tests of the input-method frameworks share: the sources as the
// platform lists them, the main loop run until something has happened, and
// the session's processes.

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/text_input_sources.h"

namespace platform::linux_backend::test_support {

inline std::string idOf(const TISInputSourceRef& source) {
  return propertyAs<std::string>(source, PropertyKey::InputSourceID).value_or("");
}

inline std::vector<std::string> enabledIds() {
  std::vector<std::string> ids;
  for (const auto& source : TISCreateInputSourceList(false)) ids.push_back(idOf(source));
  return ids;
}

// Runs the main loop until `done` holds, checking it every 10 ms; false when
// `limit` passed first.
inline bool runLoopUntil(const std::function<bool()>& done, double limit = 15.0) {
  bool timedOut = false;
  Registration deadline = addTimer(limit, 0, [&] {
    timedOut = true;
    stopMainLoop();
  });
  Registration check = addTimer(0.01, 0.01, [&] {
    if (done()) stopMainLoop();
  });
  runMainLoop();
  return !timedOut;
}

// Counts the platform's notifications of a changed selection and of a
// changed enabled set while it lives.
struct ChangeCounts {
  ChangeCounts() = default;
  ChangeCounts(const ChangeCounts&) = delete;
  ChangeCounts& operator=(const ChangeCounts&) = delete;

  int selection = 0;
  int enabled = 0;
  Registration selectionObserver =
      addObserverForName(DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged,
                         [this] { ++selection; });
  Registration enabledObserver = addObserverForName(
      DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged, [this] { ++enabled; });
};

// The process the session wrote down in its folder as `name`.pid (sway's);
// 0 when there is none.
inline pid_t sessionPid(const std::string& name) {
  const char* dir = std::getenv("IM_SESSION_DIR");
  pid_t pid = 0;
  if (dir != nullptr) std::ifstream(std::string(dir) + "/" + name + ".pid") >> pid;
  return pid;
}

}  // namespace platform::linux_backend::test_support
