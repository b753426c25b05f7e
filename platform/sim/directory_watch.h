#pragma once
// A watch on one file name inside a directory, for the stand-in's
// notifications: the file need not exist yet, and a burst of changes seen in
// one turn of the main loop gives one call.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/main_loop.h"

namespace platform::sim {

// Empty registration when the directory cannot be watched.
Registration watchFileInDirectory(const std::string& directory, const std::string& fileName,
                                  std::function<void()> handler);

// What both kernels' watches share: `watch` (with a drainEvents() that reads
// everything queued and says whether any of it named the file, and `handler`
// and `source` members) is read when `descriptor` is readable, and
// everything read in one turn gives one call of `handler`. The watch lives
// as long as the registration.
template <typename Watch>
Registration listenForEvents(std::shared_ptr<Watch> watch, int descriptor,
                             std::function<void()> handler) {
  watch->handler = std::make_shared<std::function<void()>>(std::move(handler));
  std::weak_ptr<Watch> weak = watch;
  watch->source = addReadSource(descriptor, [weak] {
    auto live = weak.lock();
    if (!live) return;
    auto handler = live->handler;
    bool named = live->drainEvents();
    live.reset();
    if (named) (*handler)();
  });
  if (!watch->source) return {};
  return Registration([watch]() mutable { watch.reset(); });
}

}  // namespace platform::sim
