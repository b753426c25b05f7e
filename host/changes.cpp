#include "host/changes.h"

#include <unistd.h>

#include "host/log.h"
#include "host/lookup.h"
#include "host/messages.h"
#include "platform/application.h"

namespace host {

bool isOwnSwitch(const std::optional<std::string>& expected, const std::string& current,
                 WallClockTime requestedAt, WallClockTime now) {
  return expected == current && now - requestedAt < ownSwitchWindow;
}

bool browserIsFront() {
  pid_t parent = ::getppid();
  std::optional<pid_t> front = platform::frontmostApplicationPid();
  return !front || *front == parent;
}

// Switches between two sources of the same language code are not reported.
void inputSourceChanged(HostState& state) {
  std::string current = currentLang();
  if (current == state.lastKnownLang) return;
  state.lastKnownLang = current;
  bool byUser = !isOwnSwitch(state.expectedLang, current, state.lastSetAt, wallClockNow());
  if (byUser) log(state.logURL, "사용자가 직접 바꿈: " + current);
  send(state, {{"type", "changed"},
               {"lang", current},
               {"byUser", byUser},
               {"browserFront", browserIsFront()}});
}

}  // namespace host
