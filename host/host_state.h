#pragma once
// The host's process-wide state: made once by the entry and handed to the
// parts that read or write it. Everything but `logURL` (fixed at start) and
// `outLock` is touched on the main thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "generated/version.h"

namespace host {

// Wall-clock time with a range wide enough for a "distant past" that can be
// subtracted from any real reading without overflow.
using WallClockTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr WallClockTime distantPast{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

inline constexpr std::string_view VERSION = version::kHostVersion;

// The user's log file: "MorvantyAuto.log" in the platform's log folder (on
// macOS and the stand-in, the home directory with "/Library/Logs/MorvantyAuto.log").
std::string defaultLogURL();

// A switch the host asked for: the language code and when.
struct RequestedSwitch {
  std::string lang;
  WallClockTime at;
};

struct HostState {
  // The log at its usual place, no language asked for or seen yet.
  HostState();
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  // The log file.
  const std::string logURL;
  // The language code the latest switch that found a source was asked for.
  std::optional<std::string> expectedLang;
  // The language code the change handler saw last ("ko", "en" or "other").
  std::string lastKnownLang;
  // The identifier of the source the change handler saw last.
  std::string lastKnownSource;
  // When `expectedLang` was last written.
  WallClockTime lastSetAt = distantPast;
  // The switches asked for whose change has not been seen yet, oldest
  // first. A burst of requests is carried out faster than its changes are
  // seen, so a change is weighed against all of them, not only the latest.
  std::deque<RequestedSwitch> outstanding;
  // How many "set" requests were made: a Korean re-check is called off by
  // any request made after its own.
  uint64_t requests = 0;
  // How many changes of the current source the handler has seen, between
  // two sources of one language too: a Korean re-check is called off by any
  // change seen since its request.
  uint64_t sourceChanges = 0;
  // How many Korean re-checks are scheduled and have not run yet.
  uint64_t pendingRechecks = 0;
  // Keeps the two writes of each frame on standard output together.
  std::timed_mutex outLock;
  // The zorvel that the Korean fallback runs: the one beside the host.
  std::string zorvelPath;
};

WallClockTime wallClockNow();

}  // namespace host
