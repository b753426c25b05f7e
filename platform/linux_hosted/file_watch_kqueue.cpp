// File watches on a Mac: a kernel queue's vnode events, which are the events
// the interface names (a dispatch vnode source is one underneath). The kernel
// reports a write of the contents apart from a change of times or modes, and
// a file unlinked or replaced at its path as deleted, also when it keeps
// another name.

#include <sys/event.h>

#include <memory>

#include "platform/linux_hosted/vnode_queue.h"
#include "platform/main_loop.h"

namespace platform {

namespace {

struct FileWatch {
  UniqueFd queue;
  UniqueFd file;
  std::shared_ptr<std::function<void()>> handler;
  Registration source;
};

uint32_t notesFor(unsigned events) {
  uint32_t notes = 0;
  if ((events & kVnodeDelete) != 0) notes |= NOTE_DELETE;
  if ((events & kVnodeWrite) != 0) notes |= NOTE_WRITE;
  if ((events & kVnodeRename) != 0) notes |= NOTE_RENAME;
  return notes;
}

}  // namespace

Registration addFileWatch(const std::string& path, unsigned events, std::function<void()> handler) {
  auto watch = std::make_shared<FileWatch>();
  watch->file = openForEvents(path);
  if (!watch->file) return {};
  watch->queue = makeVnodeQueue();
  if (!watch->queue || !addVnodeWatch(watch->queue.get(), watch->file.get(), notesFor(events)))
    return {};
  watch->handler = std::make_shared<std::function<void()>>(std::move(handler));
  std::weak_ptr<FileWatch> weak = watch;
  // Everything queued by one turn of the loop gives one call.
  watch->source = addReadSource(watch->queue.get(), [weak] {
    auto live = weak.lock();
    if (!live) return;
    auto handler = live->handler;
    bool fired = !drainVnodeQueue(live->queue.get()).empty();
    live.reset();
    if (fired) (*handler)();
  });
  if (!watch->source) return {};
  return Registration([watch]() mutable { watch.reset(); });
}

}  // namespace platform
