// libdbus's watches and time-outs as descriptor sources and timers on the
// main loop (see dbus_internal.h).

#include <algorithm>

#include "platform/linux/dbus/dbus_internal.h"

namespace platform::linux_backend::dbus {

// Carries a connection's socket traffic and timing on the main loop. libdbus calls the static
// callbacks to register, drop or toggle its watches and time-outs, and these keep the two maps in
// step with it. A ready descriptor leads through handleEvents() into libdbus, which reads or
// writes bytes; complete messages are then dispatched by a separate block on the main queue. Code
// that can outlive the binding, or run while it is destroyed, holds a weak reference to `alive`
// and tests it before touching a member.
unsigned Connection::LoopBinding::interestOf(DBusWatch* watch) {
  if (!dbus_watch_get_enabled(watch)) return 0;
  unsigned flags = dbus_watch_get_flags(watch);
  unsigned interest = 0;
  if (flags & DBUS_WATCH_READABLE) interest |= kIoReadable;
  if (flags & DBUS_WATCH_WRITABLE) interest |= kIoWritable;
  return interest;
}

// Must follow each change to a descriptor's watches. With the read watch enabled and the write
// watch disabled, the interest is kIoReadable alone; enabling the write watch adds kIoWritable.
// Disabled watches still keep the entry; only an empty list erases it.
void Connection::LoopBinding::refresh(int fd) {
  auto found = descriptors.find(fd);
  if (found == descriptors.end()) return;
  if (found->second.watches.empty()) {
    descriptors.erase(found);
    return;
  }
  unsigned interest = 0;
  for (DBusWatch* watch : found->second.watches) interest |= interestOf(watch);
  if (!found->second.source) {
    found->second.source = addDescriptorSource(
        fd, interest, [this, fd](unsigned events) { handleEvents(fd, events); });
  } else {
    found->second.source.setInterest(interest);
  }
}

void Connection::LoopBinding::handleEvents(int fd, unsigned events) {
  auto found = descriptors.find(fd);
  if (found == descriptors.end()) return;
  std::weak_ptr<bool> token = alive;
  // dbus_watch_handle may add or remove watches: work on a copy.
  std::vector<DBusWatch*> watches = found->second.watches;
  for (DBusWatch* watch : watches) {
    if (token.expired()) return;
    // Handling the previous watch may have removed this one, so its pointer is only compared, not
    // dereferenced, until it is found again.
    auto again = descriptors.find(fd);
    if (again == descriptors.end() ||
        std::find(again->second.watches.begin(), again->second.watches.end(), watch) ==
            again->second.watches.end())
      continue;
    if (!dbus_watch_get_enabled(watch)) continue;
    unsigned watchFlags = dbus_watch_get_flags(watch);
    unsigned flags = 0;
    if ((events & kIoReadable) && (watchFlags & DBUS_WATCH_READABLE)) flags |= DBUS_WATCH_READABLE;
    if ((events & kIoWritable) && (watchFlags & DBUS_WATCH_WRITABLE)) flags |= DBUS_WATCH_WRITABLE;
    // Errors and hang-ups go to each enabled watch, whichever direction it serves.
    if (events & kIoError) flags |= DBUS_WATCH_ERROR;
    if (events & kIoHangUp) flags |= DBUS_WATCH_HANGUP;
    if (flags != 0) dbus_watch_handle(watch, flags);
  }
  if (!token.expired()) postDispatch();
}

void Connection::LoopBinding::postDispatch() {
  if (dispatchPosted) return;
  if (dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS) return;
  armDispatch();
}

void Connection::LoopBinding::armDispatch() {
  if (dispatchPosted) return;
  dispatchPosted = true;
  std::weak_ptr<bool> token = alive;
  dispatchAsyncMain([this, token] {
    if (token.expired()) return;
    // Cleared before dispatching, so that messages arriving meanwhile can post another block, and
    // because a handler may destroy this object.
    dispatchPosted = false;
    // A handler may close the connection: dispatch holds its own reference.
    DBusConnection* held = dbus_connection_ref(connection);
    while (!token.expired() && dbus_connection_dispatch(held) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    dbus_connection_unref(held);
  });
}

dbus_bool_t Connection::LoopBinding::addWatch(DBusWatch* watch, void* data) {
  auto* self = static_cast<LoopBinding*>(data);
  int fd = dbus_watch_get_unix_fd(watch);
  self->descriptors[fd].watches.push_back(watch);
  self->refresh(fd);
  return TRUE;
}

void Connection::LoopBinding::removeWatch(DBusWatch* watch, void* data) {
  auto* self = static_cast<LoopBinding*>(data);
  for (auto& [fd, descriptor] : self->descriptors) {
    auto& watches = descriptor.watches;
    auto found = std::find(watches.begin(), watches.end(), watch);
    if (found == watches.end()) continue;
    watches.erase(found);
    // refresh() may erase the entry the loop stands on, so the loop must not advance after it.
    self->refresh(fd);
    return;
  }
}

void Connection::LoopBinding::toggleWatch(DBusWatch* watch, void* data) {
  auto* self = static_cast<LoopBinding*>(data);
  self->refresh(dbus_watch_get_unix_fd(watch));
}

void Connection::LoopBinding::armTimeout(DBusTimeout* timeout) {
  // Dropping the old timer first lets one function serve adding and toggling: a disabled time-out
  // ends with no timer, an enabled one gets its current interval.
  timeouts.erase(timeout);
  if (!dbus_timeout_get_enabled(timeout)) return;
  // Milliseconds to seconds: 300 becomes 0.3.
  double seconds = dbus_timeout_get_interval(timeout) / 1000.0;
  std::weak_ptr<bool> token = alive;
  timeouts[timeout] = addTimer(seconds, seconds, [this, token, timeout] {
    if (token.expired()) return;
    dbus_timeout_handle(timeout);
    // An expired call's time-out queues an error reply locally, with no socket event to get it
    // dispatched.
    if (!token.expired()) postDispatch();
  });
}

dbus_bool_t Connection::LoopBinding::addTimeout(DBusTimeout* timeout, void* data) {
  static_cast<LoopBinding*>(data)->armTimeout(timeout);
  return TRUE;
}

void Connection::LoopBinding::removeTimeout(DBusTimeout* timeout, void* data) {
  static_cast<LoopBinding*>(data)->timeouts.erase(timeout);
}

void Connection::LoopBinding::toggleTimeout(DBusTimeout* timeout, void* data) {
  static_cast<LoopBinding*>(data)->armTimeout(timeout);
}

void Connection::LoopBinding::dispatchStatusChanged(DBusConnection*, DBusDispatchStatus status,
                                                    void* data) {
  if (status == DBUS_DISPATCH_DATA_REMAINS) static_cast<LoopBinding*>(data)->armDispatch();
}

}  // namespace platform::linux_backend::dbus
