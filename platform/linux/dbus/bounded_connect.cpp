// Connecting to a bus within a bound, which libdbus's own connect lacks.

#include "platform/linux/dbus/bounded_connect.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/dbus/dbus_internal.h"

namespace platform::linux_backend::dbus {

namespace {

// libdbus connects with a blocking connect(), which waits for good on the
// socket of a stopped daemon once its queue of connections is full. The
// connect runs on a thread of its own; a caller that stops waiting leaves
// the thread to close whatever it gets. One such connect per address at a
// time: while it hangs, the address does not answer.
struct PendingConnect {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  DBusConnection* connection = nullptr;
  std::string error;
};

std::map<std::string, std::shared_ptr<PendingConnect>>& hangingConnects() {
  static auto* connects = new std::map<std::string, std::shared_ptr<PendingConnect>>;
  return *connects;
}

void connectOnThread(std::string address, std::shared_ptr<PendingConnect> pending) {
  ErrorGuard guard;
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &guard.error);
  std::lock_guard<std::mutex> lock(pending->mutex);
  pending->done = true;
  if (pending->abandoned) {
    if (connection != nullptr) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
    return;
  }
  pending->connection = connection;
  if (connection == nullptr) pending->error = nonNull(guard.error.message);
  pending->finished.notify_all();
}

}  // namespace

ConnectOutcome connectBefore(const std::string& address,
                             std::chrono::steady_clock::time_point deadline,
                             DBusConnection** connection, std::string* error) {
  auto& hanging = hangingConnects();
  if (auto previous = hanging.find(address); previous != hanging.end()) {
    std::shared_ptr<PendingConnect> earlier = previous->second;
    bool stillWaiting;
    {
      std::lock_guard<std::mutex> lock(earlier->mutex);
      stillWaiting = !earlier->done;
    }
    if (stillWaiting) {
      if (error != nullptr) *error = "an earlier connection to the bus is still waiting";
      return ConnectOutcome::timedOut;
    }
    hanging.erase(previous);
  }
  // libdbus locks itself for threads once told to; recent versions do it
  // on their own, older ones only when asked.
  if (!dbus_threads_init_default()) {
    if (error != nullptr) *error = "no memory for libdbus's locks";
    return ConnectOutcome::refused;
  }
  auto pending = std::make_shared<PendingConnect>();
  try {
    std::thread(connectOnThread, address, pending).detach();
  } catch (const std::system_error&) {
    if (error != nullptr) *error = "no thread to connect on";
    return ConnectOutcome::refused;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished.wait_until(lock, deadline, [&] { return pending->done; })) {
    pending->abandoned = true;
    hanging[address] = pending;
    if (error != nullptr) *error = "the bus did not accept the connection in time";
    return ConnectOutcome::timedOut;
  }
  if (pending->connection == nullptr) {
    if (error != nullptr) *error = pending->error;
    return ConnectOutcome::refused;
  }
  *connection = pending->connection;
  return ConnectOutcome::connected;
}

}  // namespace platform::linux_backend::dbus
