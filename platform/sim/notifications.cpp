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
  // Not through a symbolic link, and only into a regular file (O_NONBLOCK:
  // a FIFO there must not hold the poster).
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // Every write is an event for the observers, whatever it writes: writing
  // the same byte in the same place keeps the file at one byte for good.
  while (::pwrite(fd.get(), "!", 1, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::sim
