/*
 * Keeps the host's own switch requests in a queue, oldest first, and matches each change of
 * language against it to decide whether the user made it. Requests enter through noteRequest and
 * leave when a change settles them, when a later request overtakes them or when they grow too old.
 * Expiry needs no timer, since noting and settling both purge first.
 */
#include "host/changes.h"

#include <unistd.h>

#include <algorithm>

#include "host/log.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "platform/application.h"

namespace host {

namespace {

bool withinWindow(const RequestedSwitch& request, WallClockTime now) {
  // The bound is strict: an age of 1499 ms is inside, 1500 ms is outside. A negative age, after
  // the clock is set back, is inside too.
  return now - request.at < ownSwitchWindow;
}

void forgetExpired(std::deque<RequestedSwitch>& outstanding, WallClockTime now) {
  std::erase_if(outstanding,
                [now](const RequestedSwitch& request) { return !withinWindow(request, now); });
}

}  // namespace

void noteRequest(std::deque<RequestedSwitch>& outstanding, const std::string& lang,
                 WallClockTime at) {
  forgetExpired(outstanding, at);
  outstanding.push_back({lang, at});
}

bool settleOwnSwitch(std::deque<RequestedSwitch>& outstanding, const std::string& current,
                     WallClockTime now) {
  forgetExpired(outstanding, now);
  auto match =
      std::find_if(outstanding.begin(), outstanding.end(),
                   [&](const RequestedSwitch& request) { return request.lang == current; });
  if (match == outstanding.end()) return false;
  // Ends the run at the first other language: with ko, ko, en queued, a change to ko erases both
  // ko entries and leaves en.
  auto settled = std::find_if(match, outstanding.end(), [&](const RequestedSwitch& request) {
    return request.lang != current;
  });
  outstanding.erase(match, settled);
  return true;
}

void settleOvertaken(std::deque<RequestedSwitch>& outstanding, const std::string& lang) {
  std::erase_if(outstanding, [&](const RequestedSwitch& request) { return request.lang == lang; });
}

bool browserIsFront() {
  pid_t parent = ::getppid();
  std::optional<pid_t> front = platform::frontmostApplicationPid();
  return !front || *front == parent;
}

// Switches between two sources of the same language code are not reported,
// but they are counted: the user's pick of another English layout is a
// choice the host must not undo.
void inputSourceChanged(HostState& state) {
  CurrentSource source = currentSource();
  if (source.id != state.lastKnownSource) {
    state.lastKnownSource = source.id;
    ++state.sourceChanges;
  }
  const std::string& current = source.lang;
  if (current == state.lastKnownLang) return;
  state.lastKnownLang = current;
  // Must follow the early return above, or a notification without a change of language could use
  // up a pending request.
  bool byUser = !settleOwnSwitch(state.outstanding, current, wallClockNow());
  if (byUser) log(state.logURL, "사용자가 직접 바꿈: " + current);
  send(state, {{"type", "changed"},
               {"lang", current},
               {"byUser", byUser},
               {"browserFront", browserIsFront()}});
}

}  // namespace host
