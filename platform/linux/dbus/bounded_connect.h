#pragma once
// Connecting to a bus within a bound: libdbus's own connect may wait for good
// on the socket of a stopped daemon.

#include <dbus/dbus.h>

#include <chrono>
#include <string>

namespace platform::linux_backend::dbus {

enum class ConnectOutcome { connected, refused, timedOut };

// Opens a private connection to `address` unless `deadline` passes first;
// `*connection` is set only when connected, and `error` (when given) tells
// why not. While an earlier connect to the same address still hangs, the
// outcome is timedOut at once.
ConnectOutcome connectBefore(const std::string& address,
                             std::chrono::steady_clock::time_point deadline,
                             DBusConnection** connection, std::string* error);

}  // namespace platform::linux_backend::dbus
