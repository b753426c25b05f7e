// File watches on Linux: inotify, translated into the vnode events the
// interface names.

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <memory>

#include "platform/main_loop.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// inotify tells a write of the contents (IN_MODIFY) from a change of times or
// modes (IN_ATTRIB), as a vnode source does. A link count that went down is
// an unlink of the watched file, also when it keeps another name: replaced
// at its path, it is gone for us.
struct FileWatch {
  UniqueFd inotify;
  UniqueFd file;
  nlink_t links = 0;
  unsigned events = 0;
  std::shared_ptr<std::function<void()>> handler;
  Registration source;

  unsigned drainEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    unsigned fired = 0;
    for (;;) {
      ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        fired |= translate(event->mask);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return fired;
  }

  unsigned translate(uint32_t mask) {
    unsigned fired = 0;
    // A directory's contents are its entries: adding, removing or renaming
    // one writes it, as a vnode source reports.
    if (mask & (IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
      fired |= kVnodeWrite;
    if (mask & IN_MOVE_SELF) fired |= kVnodeRename;
    if (mask & IN_DELETE_SELF) fired |= kVnodeDelete;
    if (mask & IN_ATTRIB) {
      struct stat now {};
      if (::fstat(file.get(), &now) == 0) {
        if (now.st_nlink < links) fired |= kVnodeDelete;
        links = now.st_nlink;
      }
    }
    return fired;
  }
};

}  // namespace

Registration addFileWatch(const std::string& path, unsigned events, std::function<void()> handler) {
  auto watch = std::make_shared<FileWatch>();
  watch->file = UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat status {};
  if (!watch->file || ::fstat(watch->file.get(), &status) != 0) return {};
  watch->links = status.st_nlink;
  watch->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch->inotify) return {};
  uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CREATE | IN_DELETE |
                  IN_MOVED_FROM | IN_MOVED_TO;
  if (::inotify_add_watch(watch->inotify.get(), path.c_str(), mask) < 0) return {};
  watch->events = events;
  watch->handler = std::make_shared<std::function<void()>>(std::move(handler));
  std::weak_ptr<FileWatch> weak = watch;
  watch->source = addReadSource(watch->inotify.get(), [weak] {
    auto live = weak.lock();
    if (!live) return;
    auto handler = live->handler;
    bool wanted = (live->drainEvents() & live->events) != 0;
    live.reset();
    if (wanted) (*handler)();
  });
  if (!watch->source) return {};
  return Registration([watch]() mutable { watch.reset(); });
}

}  // namespace platform
