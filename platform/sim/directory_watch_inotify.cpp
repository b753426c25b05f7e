// The watch on Linux: inotify on the directory, whose events name the entry
// they concern.

#include <limits.h>
#include <sys/inotify.h>

#include <cstring>
#include <memory>

#include "platform/sim/directory_watch.h"
#include "platform/unique_fd.h"

namespace platform::sim {

namespace {

// Turns the kernel's notices about a directory into calls about one name in it. The watch sits on
// the directory and not on the file, so it works before the file exists and goes on after the file
// is replaced. Setup fills the struct and hands it to listenForEvents, which calls drainEvents
// when the descriptor is readable.
struct DirectoryWatch {
  UniqueFd inotify;
  std::string fileName;
  std::shared_ptr<std::function<void()>> handler;
  Registration source;

  // Reads everything queued; whether any of it named our file.
  bool drainEvents() {
    // Room for at least one event with the longest name, since a read into a smaller buffer could
    // fail; the alignment lets the bytes be read as events.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool named = false;
    for (;;) {
      ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
      // The descriptor does not block, so an empty queue ends the loop with an error and not with
      // a wait.
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && fileName == event->name) named = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return named;
  }
};

}  // namespace

Registration watchFileInDirectory(const std::string& directory, const std::string& fileName,
                                  std::function<void()> handler) {
  auto watch = std::make_shared<DirectoryWatch>();
  watch->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch->inotify) return {};
  uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE;
  if (::inotify_add_watch(watch->inotify.get(), directory.c_str(), mask) < 0) return {};
  watch->fileName = fileName;
  // Taken before the call, because the move in the argument list could empty `watch` first.
  int descriptor = watch->inotify.get();
  return listenForEvents(std::move(watch), descriptor, std::move(handler));
}

}  // namespace platform::sim
