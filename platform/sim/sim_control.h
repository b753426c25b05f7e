#pragma once
// Control of the stand-in desktop: what its driver and tests use to act as
// the user and as the rest of the desktop. The state lives under the home
// directory that platform::homeDirectory() reports at the time of each call,
// so a test isolates itself by setting HOME.

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/sim/desktop_values.h"

namespace platform::sim {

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

// Stops the text input service, as a daemon sent SIGSTOP: it answers no call
// and keeps the selections sent to it. Going on, it carries them out in the
// order they were sent, each journalled as "heldSelect".
void stopService();
void continueService();

// The journal of every call made to the desktop, oldest first, one object per
// entry with at least "call" and "pid".
std::vector<nlohmann::json> journal();
// The journal's entries for one call, oldest first.
std::vector<nlohmann::json> journalEntries(const std::string& call);
void clearJournal();

// The whole state as JSON, for the driver's "state".
nlohmann::json stateAsJson();

}  // namespace platform::sim
