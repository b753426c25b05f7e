#pragma once
// The stand-in desktop as its tests see it: every call runs its own program,
// sim-desktop, under the current HOME, exactly as a user or the rest of
// the desktop would act on it. For tests of the stand-in build only; its
// values are the stand-in's own (platform/sim/desktop_values.h).

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/sim/desktop_values.h"

namespace testing_support::sim {

using platform::sim::FocusBehaviour;
using platform::sim::FocusedApp;
using platform::sim::SourceSpec;

// Forgets everything: the seeded desktop and an empty journal.
void reset();

// Replaces the installed sources; `currentIndex` names the current one.
void setSources(const std::vector<SourceSpec>& sources, size_t currentIndex);
std::vector<SourceSpec> sources();

// Enables or disables an installed source; false when there is no such id.
bool setEnabled(const std::string& id, bool enabled);

// Selects a source as the user would; false when no enabled source has that
// id.
bool selectAsUser(const std::string& id);

// The current source's id ("" when it has none).
std::string currentId();

void setFocusedApp(const FocusedApp& app);

// Makes one of the four functions found by name missing (nothing: none is).
void setMissingFunction(const std::optional<std::string>& name);

void setMainScreen(const std::optional<platform::Rect>& visibleFrame);
void setFrontmost(const std::optional<pid_t>& pid);

// Stops the text input service, as a daemon sent SIGSTOP, or lets it go on
// (platform/sim/sim_control.h).
void stopService();
void continueService();

// The journal of every call made to the desktop, oldest first, one object per
// entry with at least "call" and "pid".
std::vector<nlohmann::json> journal();
// The journal's entries for one call, oldest first.
std::vector<nlohmann::json> journalEntries(const std::string& call);
void clearJournal();

}  // namespace testing_support::sim
