// The watch on a Mac, where a vnode event names no entry: the directory
// reports that an entry was added, removed or renamed, after which the name
// is looked at again, and the file at the name, while there is one, reports
// its own writes. The file is held open, so that a file put in its place
// never takes its identity.

#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/linux_hosted/vnode_queue.h"
#include "platform/sim/directory_watch.h"

namespace platform::sim {

namespace {

struct DirectoryWatch {
  UniqueFd queue;
  UniqueFd directory;
  std::string path;  // of the watched name
  UniqueFd file;     // what is at the name, while it can be opened
  std::optional<std::pair<dev_t, ino_t>> present;
  std::shared_ptr<std::function<void()>> handler;
  Registration source;

  // Takes up what is at the name now; whether it is something else than
  // before (it came, went or was replaced).
  bool lookAgain() {
    UniqueFd opened = openForEvents(path, O_NOFOLLOW);
    struct stat status {};
    std::optional<std::pair<dev_t, ino_t>> now;
    if (opened ? ::fstat(opened.get(), &status) == 0 : ::lstat(path.c_str(), &status) == 0)
      now = std::make_pair(status.st_dev, status.st_ino);
    if (now == present) return false;
    present = now;
    file = std::move(opened);
    if (file) addVnodeWatch(queue.get(), file.get(), NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB);
    return true;
  }

  // Reads everything queued; whether any of it concerned the name.
  bool drainEvents() {
    bool named = false, entries = false;
    for (const VnodeNotice& notice : drainVnodeQueue(queue.get())) {
      if (notice.fd == directory.get()) {
        entries = true;
      } else {
        named = true;
      }
    }
    if (entries && lookAgain()) named = true;
    return named;
  }
};

}  // namespace

Registration watchFileInDirectory(const std::string& directory, const std::string& fileName,
                                  std::function<void()> handler) {
  auto watch = std::make_shared<DirectoryWatch>();
  watch->queue = makeVnodeQueue();
  watch->directory = openForEvents(directory);
  if (!watch->queue || !watch->directory ||
      !addVnodeWatch(watch->queue.get(), watch->directory.get(), NOTE_WRITE))
    return {};
  watch->path = directory + "/" + fileName;
  watch->lookAgain();
  int descriptor = watch->queue.get();
  return listenForEvents(std::move(watch), descriptor, std::move(handler));
}

}  // namespace platform::sim
