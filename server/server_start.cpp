#include <string>

#include "platform/child_process.h"
#include "platform/paths.h"
#include "server/forwarding.h"

namespace server {

// The server outlives its starter and holds none of its descriptors; the
// platform's detached start sees to both.
void startServer() {
  std::optional<std::string> executable = platform::executablePath();
  if (!executable) return;
  platform::startDetachedProcess(*executable, {"--serve"});
}

}  // namespace server
