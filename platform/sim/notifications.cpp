#include "platform/sim/notifications.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sim/desktop_state.h"
#include "platform/unique_fd.h"

namespace platform::sim {

const char* notificationFileName(DistributedNotification name) {
  switch (name) {
    case DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged:
      return "enabled";
    case DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged:
      return "selected";
  }
  return "unknown";
}

std::string notificationDirectory() { return desktopDirectory() + "/notify"; }

void postNotification(DistributedNotification name) {
  if (!ensureDesktopDirectory()) return;
  std::string directory = notificationDirectory();
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return;
  std::string path = directory + "/" + notificationFileName(name);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return;
  while (::write(fd.get(), "!", 1) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::sim
