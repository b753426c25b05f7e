#pragma once
// The stand-in desktop's shared state: one JSON file per user under
// "$HOME/.sim-desktop/", replaced atomically (temporary file + rename)
// under an flock'd lock file, so every process of the user sees the same
// desktop and concurrent writers lose no update.
//
// Readers pay one stat per read: the parsed state is cached in the process
// and re-read only when the file's identity (inode, size, times) changed.
//
// A delayed switch of the focused application (FocusBehaviour::
// acceptAfterDelay) is kept in the state with its due time on the wall
// clock. It takes effect at the first read or change of the state after it
// is due, by whichever process comes first; that process journals
// "focusedAppSelect" and posts the selected-changed notification.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/input_source_object.h"
#include "platform/sim/sim_control.h"

namespace platform::sim {

struct PendingSwitch {
  std::string id;
  int64_t dueMs = 0;  // wall clock, milliseconds since the epoch
};

struct DesktopState {
  std::vector<SourceSpec> sources;
  std::optional<size_t> currentIndex;
  FocusedApp focusedApp;
  std::optional<std::string> missingFunction;
  std::optional<Rect> mainScreen;
  std::optional<pid_t> frontmostPid;
  Activation activation = Activation::granted;
  std::optional<PendingSwitch> pendingSwitch;
  // The text input service is stopped: it answers no call, and keeps the
  // selections sent to it meanwhile, in order, to carry out when it goes on.
  bool serviceStopped = false;
  std::vector<std::string> heldSelections;
};

// A parsed state with the source objects handed out to callers.
struct Snapshot {
  DesktopState state;
  std::vector<TISInputSourceRef> objects;  // one per installed source
  TISInputSourceRef current() const;
};

// Whether the service makes the source at `index` current when asked: an
// enabled, select-capable keyboard source (a palette is shown instead, and
// the current source stays) whose input method, for a mode, is enabled too.
bool canBecomeCurrent(const DesktopState& state, size_t index);

// "$HOME/.sim-desktop", HOME read now.
std::string desktopDirectory();
// Creates the directory (owner only) when missing.
bool ensureDesktopDirectory();

DesktopState defaultDesktop();
nlohmann::json toJson(const DesktopState& state);
std::optional<DesktopState> desktopFromJson(const nlohmann::json& json);

nlohmann::json sourceToJson(const SourceSpec& source);
std::optional<SourceSpec> sourceFromJson(const nlohmann::json& json);
const char* behaviourName(FocusBehaviour behaviour);
const char* activationName(Activation activation);
std::optional<Activation> activationFromName(const std::string& name);
std::optional<FocusBehaviour> behaviourFromName(const std::string& name);

// The state as it is now, seeded on first use; applies a due delayed switch.
std::shared_ptr<const Snapshot> readState();

// Changes the state under the lock: `change` gets the state as it is on
// disk and returns whether it changed it; a changed state is written back.
// Posts the selected-changed notification when the current source changed
// and the enabled-changed one when the set of enabled sources changed.
// Returns what `change` returned.
bool updateState(const std::function<bool(DesktopState&)>& change);

// Removes the state file (the default desktop is seeded on next use).
void removeState();

int64_t wallClockMs();

// A call of this process that the stopped service left unanswered, and how
// many there were (platform::unansweredServiceCalls()).
void countUnansweredCall();
uint64_t unansweredCallCount();

// While the service is stopped: keeps the selection of `id` to carry out
// when it goes on, counts the call as unanswered and returns true. False
// while the service runs.
bool holdWhileStopped(const std::string& id);

}  // namespace platform::sim
