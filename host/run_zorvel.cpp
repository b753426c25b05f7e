#include "host/run_zorvel.h"

#include "host/log.h"
#include "platform/child_process.h"

namespace host {

std::string zorvelPathBeside(const std::string& argv0) {
  auto slash = argv0.rfind('/');
  if (slash == std::string::npos) return "./zorvel";
  return argv0.substr(0, slash + 1) + "zorvel";
}

// Output goes nowhere. Standard input stays the host's; no other descriptor
// of the host's (its log, the desktop's channels) reaches zorvel, or a server
// it may leave behind.
void runZorvel(const HostState& state, const std::string& id) {
  platform::ChildOutcome outcome = platform::runAndWait(state.zorvelPath, {id});
  if (!outcome.startError.empty()) log(state.logURL, "zorvel 실행 실패: " + outcome.startError);
}

}  // namespace host
