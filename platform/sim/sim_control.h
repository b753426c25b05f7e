#pragma once
// Control of the stand-in desktop: what its driver and tests use to act as
// the user and as the rest of the desktop. The state lives under the home
// directory that platform::homeDirectory() reports at the time of each call,
// so a test isolates itself by setting HOME.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/application.h"

namespace platform::sim {

// One installed input source. An absent property is missing from the source.
struct SourceSpec {
  std::optional<std::string> id;
  std::optional<std::vector<std::string>> languages;
  std::optional<bool> selectCapable;
  std::optional<std::string> category;
  std::optional<std::string> type;
  bool enabled = true;
  // The name the desktop shows its user.
  std::optional<std::string> localizedName = std::nullopt;
};

// How the focused application answers the focused-application request.
enum class FocusBehaviour {
  accept,               // selects the source the request describes, replies error 0
  acceptWithoutSwitch,  // replies error 0 and selects nothing
  acceptAfterDelay,     // replies error 0; the switch takes effect `delayMs` later
  errorValue,           // replies with `errorValue` (non-zero)
  noData,               // replies with no data
  notPropertyList,      // replies with bytes that are not a property list
  notDictionary,        // replies with a property list that is not a dictionary
  noErrorKey,           // replies with a dictionary without the error key
  nonNumericError,      // replies with a text as the error value
  timeout,              // does not answer within the receive time-out
  noPort,               // has no message port
  noFocusedProcess,     // no process has keyboard focus
};

struct FocusedApp {
  FocusBehaviour behaviour = FocusBehaviour::accept;
  int32_t pid = 4242;
  int64_t errorValue = 1;
  int64_t delayMs = 0;
};

// Forgets everything and seeds the default desktop on next use.
void reset();

// Replaces the installed sources; `currentIndex` names the current one.
void setSources(const std::vector<SourceSpec>& sources, size_t currentIndex);
std::vector<SourceSpec> sources();

// Enables or disables an installed source; false when there is no such id.
bool setEnabled(const std::string& id, bool enabled);

// Selects a source as the user would (journalled as the user's); false when
// no enabled source has that id.
bool selectAsUser(const std::string& id);

// The current source's id ("" when it has none).
std::string currentId();

void setFocusedApp(const FocusedApp& app);
FocusedApp focusedApp();

// Makes one of the four functions found by name missing (nothing: none is).
void setMissingFunction(const std::optional<std::string>& name);

void setMainScreen(const std::optional<Rect>& visibleFrame);
void setFrontmost(const std::optional<pid_t>& pid);

// The journal of every call made to the desktop, oldest first, one object per
// entry with at least "call" and "pid".
std::vector<nlohmann::json> journal();
// The journal's entries for one call, oldest first.
std::vector<nlohmann::json> journalEntries(const std::string& call);
void clearJournal();

// The whole state as JSON, for the driver's "state".
nlohmann::json stateAsJson();

}  // namespace platform::sim
