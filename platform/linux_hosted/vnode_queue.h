#pragma once
// A kernel queue of vnode events (kqueue's EVFILT_VNODE): how a Mac watches
// files where Linux has inotify. A watched file is held open for events only
// and its watch ends when it is closed. The queue is itself a descriptor,
// readable while events wait, which the main loop takes as a read source.

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// Empty when the kernel gives no queue.
UniqueFd makeVnodeQueue();

// Opens `path` for events only (it needs no permission to read, and keeps no
// volume from being unmounted); `flags` may add O_NOFOLLOW. Never waits,
// whatever the file is.
UniqueFd openForEvents(const std::string& path, int flags = 0);

// Queues each change among `notes` (NOTE_* bits) that happens to the open
// file `fd`, from now until `fd` is closed. Changes made between two reads of
// the queue come out as one event.
bool addVnodeWatch(int queue, int fd, uint32_t notes);

struct VnodeNotice {
  int fd;          // the watched file
  uint32_t notes;  // what happened to it
};

// Everything queued so far, without waiting.
std::vector<VnodeNotice> drainVnodeQueue(int queue);

}  // namespace platform
