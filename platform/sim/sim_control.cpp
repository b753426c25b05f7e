/*
 * Lets a driver or test play the user and the rest of the desktop. The setters hand updateState a
 * callback that edits the DesktopState and returns true to report a change; the getters take a
 * fresh snapshot from readState. Callers name sources by id, but the state holds the current one
 * as a position in its source list, so code that alters the list or the enabled flags must keep
 * that position valid.
 */
#include "platform/sim/sim_control.h"

#include "platform/sim/desktop_state.h"
#include "platform/sim/journal.h"
#include "platform/sim/notifications.h"

namespace platform::sim {

namespace {

// The source that becomes current when the current one goes away: the first
// enabled one that can be selected.
std::optional<size_t> firstSelectable(const DesktopState& state) {
  // A source that does not say whether it can be selected counts as one that cannot.
  for (size_t index = 0; index < state.sources.size(); ++index)
    if (state.sources[index].enabled && state.sources[index].selectCapable.value_or(false))
      return index;
  return std::nullopt;
}

}  // namespace

void reset() {
  removeState();
  truncateJournal();
  // Posted last, so an observer that reads the desktop on waking finds the old state already
  // removed.
  postNotification(DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged);
  postNotification(DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged);
}

void setSources(const std::vector<SourceSpec>& sources, size_t currentIndex) {
  updateState([&](DesktopState& state) {
    state.sources = sources;
    // A position past the end means no current source: with three sources, 2 picks the last and 3
    // picks none. Other functions index the list with this value unchecked.
    state.currentIndex =
        currentIndex < sources.size() ? std::optional<size_t>(currentIndex) : std::nullopt;
    return true;
  });
}

std::vector<SourceSpec> sources() { return readState()->state.sources; }

bool setEnabled(const std::string& id, bool enabled) {
  bool found = false;
  updateState([&](DesktopState& state) {
    bool changed = false;
    // Goes through the whole list, so sources sharing an id are set together. The result tells
    // whether the id exists, not whether its flag changed.
    for (auto& source : state.sources) {
      if (source.id != id) continue;
      found = true;
      changed = changed || source.enabled != enabled;
      source.enabled = enabled;
    }
    // Has to follow the loop, since firstSelectable reads the new flags. With A, B and C
    // selectable and enabled and B current, disabling B makes A current; with nothing left to
    // select, there is no current source.
    if (state.currentIndex && !state.sources[*state.currentIndex].enabled) {
      state.currentIndex = firstSelectable(state);
      changed = true;
    }
    return changed;
  });
  return found;
}

bool selectAsUser(const std::string& id) {
  bool found = false;
  updateState([&](DesktopState& state) {
    for (size_t index = 0; index < state.sources.size(); ++index) {
      if (state.sources[index].id == id && state.sources[index].enabled) {
        found = true;
        // Recorded before the test below, so choosing the current source again is still journalled
        // and still returns true.
        journalCall("userSelect", {{"id", id}});
        if (state.currentIndex == index) return false;
        state.currentIndex = index;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string currentId() {
  auto current = readState()->current();
  // The empty string covers no current source, a source without an id and an id that is not a
  // string.
  if (!current || !current->id) return "";
  const auto* id = std::get_if<std::string>(&*current->id);
  return id != nullptr ? *id : "";
}

void setFocusedApp(const FocusedApp& app) {
  updateState([&](DesktopState& state) {
    state.focusedApp = app;
    return true;
  });
}

FocusedApp focusedApp() { return readState()->state.focusedApp; }

void setMissingFunction(const std::optional<std::string>& name) {
  updateState([&](DesktopState& state) {
    state.missingFunction = name;
    return true;
  });
}

void setMainScreen(const std::optional<Rect>& visibleFrame) {
  updateState([&](DesktopState& state) {
    state.mainScreen = visibleFrame;
    return true;
  });
}

void setActivation(Activation activation) {
  updateState([&](DesktopState& state) {
    state.activation = activation;
    return true;
  });
}

void setFrontmost(const std::optional<pid_t>& pid) {
  updateState([&](DesktopState& state) {
    state.frontmostPid = pid;
    return true;
  });
}

void stopService() {
  updateState([](DesktopState& state) {
    state.serviceStopped = true;
    return true;
  });
}

void continueService() {
  updateState([](DesktopState& state) {
    state.serviceStopped = false;
    // Replays the held selections in order, so the last one that can still become current wins:
    // after A then B, B is current, or A if B no longer qualifies.
    for (const std::string& id : state.heldSelections) {
      for (size_t index = 0; index < state.sources.size(); ++index) {
        if (state.sources[index].id == id && canBecomeCurrent(state, index)) {
          journalCall("heldSelect", {{"id", id}});
          state.currentIndex = index;
          break;
        }
      }
    }
    state.heldSelections.clear();
    return true;
  });
}

std::vector<nlohmann::json> journal() { return readJournal(); }

std::vector<nlohmann::json> journalEntries(const std::string& call) {
  std::vector<nlohmann::json> entries;
  for (nlohmann::json& entry : readJournal()) {
    if (entry.value("call", "") == call) entries.push_back(std::move(entry));
  }
  return entries;
}

void clearJournal() { truncateJournal(); }

nlohmann::json stateAsJson() {
  auto snapshot = readState();
  nlohmann::json state = toJson(snapshot->state);
  const auto& index = snapshot->state.currentIndex;
  // The index is a reference into the snapshot, which must therefore stay in scope until here.
  state["currentId"] = index ? snapshot->state.sources[*index].id.value_or("") : "";
  return state;
}

}  // namespace platform::sim
