#pragma once
// The host's process-wide state: made once by the entry and handed to the
// parts that read or write it. Everything but `logURL` (fixed at start) and
// `outLock` is touched on the main thread only.

#include <chrono>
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
  // When `expectedLang` was last written.
  WallClockTime lastSetAt = distantPast;
  // Keeps the two writes of each frame on standard output together.
  std::mutex outLock;
  // The zorvel that the Korean fallback runs: the one beside the host.
  std::string zorvelPath;
};

WallClockTime wallClockNow();

}  // namespace host
