#pragma once
// The host's process-wide state. The entry initialises it before anything
// else runs; the variables are read and written directly. Everything but
// `logURL` and `outLock` is touched on the main thread only.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Wall-clock time with a range wide enough for a "distant past" that can be
// subtracted from any real reading without overflow.
using WallClockTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr WallClockTime distantPast{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

inline constexpr std::string_view VERSION = "1.0.0";

// The log file: "MorvantyAuto.log" in the platform's log folder (on macOS
// and the stand-in, the home directory with "/Library/Logs/MorvantyAuto.log").
extern std::string logURL;
// The language code the latest switch that found a source was asked for.
extern std::optional<std::string> expectedLang;
// The language code the change handler saw last ("ko", "en" or "other").
extern std::string lastKnownLang;
// When `expectedLang` was last written.
extern WallClockTime lastSetAt;
// Keeps the two writes of each frame on standard output together.
extern std::mutex outLock;

void initializeState();

WallClockTime wallClockNow();

}  // namespace host
