#pragma once
// What the files of the libdbus binding share: error handling, and the
// binding of a connection to the main loop.

#include <dbus/dbus.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/linux/dbus/dbus.h"
#include "platform/main_loop.h"

namespace platform::linux_backend::dbus {

struct ErrorGuard {
  DBusError error;
  ErrorGuard() { dbus_error_init(&error); }
  ~ErrorGuard() { dbus_error_free(&error); }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;
  bool isSet() const { return dbus_error_is_set(&error); }
};

inline const char* nonNull(const char* text) { return text != nullptr ? text : ""; }

// libdbus asks for watches and time-outs; they become descriptor sources and
// timers on the main loop. A socket transport has a read and a write watch
// on the same descriptor, and the loop takes one source per descriptor, so
// the watches of one descriptor share a source whose interest is the union
// of the enabled ones.
struct Connection::LoopBinding {
  struct Descriptor {
    DescriptorSource source;
    std::vector<DBusWatch*> watches;
  };

  DBusConnection* connection = nullptr;
  std::map<int, Descriptor> descriptors;
  std::map<DBusTimeout*, Registration> timeouts;
  bool dispatchPosted = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ~LoopBinding() { *alive = false; }

  // Dispatches from the main queue when messages wait to be handled.
  void postDispatch();
  // Dispatches from the main queue. Needs no call into libdbus, so it may
  // be armed from libdbus's own callbacks, which hold the connection's lock.
  void armDispatch();

  // The functions libdbus calls, with this binding as their data.
  static dbus_bool_t addWatch(DBusWatch* watch, void* data);
  static void removeWatch(DBusWatch* watch, void* data);
  static void toggleWatch(DBusWatch* watch, void* data);
  static dbus_bool_t addTimeout(DBusTimeout* timeout, void* data);
  static void removeTimeout(DBusTimeout* timeout, void* data);
  static void toggleTimeout(DBusTimeout* timeout, void* data);
  static void dispatchStatusChanged(DBusConnection*, DBusDispatchStatus status, void* data);

 private:
  static unsigned interestOf(DBusWatch* watch);
  void refresh(int fd);
  void handleEvents(int fd, unsigned events);
  void armTimeout(DBusTimeout* timeout);
};

}  // namespace platform::linux_backend::dbus
