#include "host/run_zorvel.h"

#include "host/log.h"
#include "platform/child_process.h"

namespace host {
namespace {

std::string programPath;

}  // namespace

void rememberProgramPath(std::string argv0) { programPath = std::move(argv0); }

std::string zorvelPathBeside(const std::string& argv0) {
  auto slash = argv0.rfind('/');
  if (slash == std::string::npos) return "./zorvel";
  return argv0.substr(0, slash + 1) + "zorvel";
}

// Output goes nowhere. Standard input stays the host's; no other descriptor
// of the host's (its log, the desktop's channels) reaches zorvel, or a server
// it may leave behind.
void runZorvel(const std::string& id) {
  platform::ChildOutcome outcome = platform::runAndWait(zorvelPathBeside(programPath), {id});
  if (!outcome.startError.empty()) log("zorvel 실행 실패: " + outcome.startError);
}

}  // namespace host
