/*
 * Watches files through a kqueue: a caller makes one queue, opens each file for events, registers
 * that descriptor, and drains the notices once the queue turns readable.
 */
#include "platform/linux_hosted/vnode_queue.h"

#include <fcntl.h>
#include <sys/event.h>
#include <time.h>

#include <cerrno>

namespace platform {

UniqueFd makeVnodeQueue() {
  UniqueFd queue(::kqueue());
  // kqueue() takes no flags, so close-on-exec needs a second call; a queue that cannot get it is
  // not handed out.
  if (queue && ::fcntl(queue.get(), F_SETFD, FD_CLOEXEC) != 0) return {};
  return queue;
}

UniqueFd openForEvents(const std::string& path, int flags) {
  return UniqueFd(::open(path.c_str(), O_EVTONLY | O_NONBLOCK | O_CLOEXEC | flags));
}

bool addVnodeWatch(int queue, int fd, uint32_t notes) {
  // EV_CLEAR resets a watch once its event is read; without it every drain would report the same
  // change again.
  struct kevent change {};
  EV_SET(&change, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_ADD | EV_ENABLE | EV_CLEAR, notes, 0,
         nullptr);
  return ::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0;
}

std::vector<VnodeNotice> drainVnodeQueue(int queue) {
  std::vector<VnodeNotice> notices;
  const struct timespec now {};
  struct kevent events[16];
  for (;;) {
    int count = ::kevent(queue, nullptr, 0, events, 16, &now);
    if (count < 0 && errno == EINTR) continue;
    for (int i = 0; i < count; ++i) {
      if (events[i].filter != EVFILT_VNODE || (events[i].flags & EV_ERROR) != 0) continue;
      notices.push_back({static_cast<int>(events[i].ident), events[i].fflags});
    }
    // A batch that is not full means nothing more waits; a failed call (-1) ends here too.
    if (count < 16) return notices;
  }
}

}  // namespace platform
