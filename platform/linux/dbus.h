#pragma once
// libdbus behind owning handles: messages, pending calls and private
// connections attached to the main loop (platform/main_loop.h).
//
// Every call made through a Connection has auto-start off, so asking a
// framework's name never launches its daemon, and is bounded in time, so a
// stuck daemon never holds the caller past kCallTimeoutMs. Signals and lost
// connections reach their handlers as work on the main queue, never from
// inside libdbus's own dispatch.
//
// Main thread only.

#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"

namespace platform::linux_backend::dbus {

// How long any call waits for its reply: well under a forwarded client's 1 s.
constexpr int kCallTimeoutMs = 300;
// How long a call waits on a peer that let the last call time out: one
// request of the resident server makes a few calls, and together they must
// still end well within the client's 1 s.
constexpr int kUnansweredCallTimeoutMs = 50;

struct MessageUnref {
  void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct PendingCallRelease {
  void operator()(DBusPendingCall* call) const noexcept {
    dbus_pending_call_cancel(call);
    dbus_pending_call_unref(call);
  }
};
using PendingCall = std::unique_ptr<DBusPendingCall, PendingCallRelease>;

// A method call with auto-start turned off; null only when out of memory.
Message methodCall(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& method);

// Arguments appended in order. False when out of memory.
bool appendString(DBusMessage* message, const std::string& value);
bool appendStrings(DBusMessage* message, const std::vector<std::string>& values);
// A variant holding a list of texts ("v" of "as").
bool appendStringsVariant(DBusMessage* message, const std::vector<std::string>& values);

// A cursor over the arguments of a message or over one container inside it.
// Reading the wrong type gives nothing and leaves the cursor where it was;
// variants are looked through, so a "v" holding an "s" reads as a text.
class Reader {
 public:
  explicit Reader(DBusMessage* message);

  bool atEnd() const;
  int type() const;  // of the next value, variants looked through; DBUS_TYPE_INVALID at the end
  std::optional<std::string> readString();  // "s", "o" and "g"
  std::optional<bool> readBool();
  std::optional<uint32_t> readUint32();
  std::optional<std::vector<std::string>> readStrings();  // "as"
  // The next value's inside (struct, array, dict entry or variant), and the
  // cursor moves past it.
  std::optional<Reader> enter();
  bool skip();

 private:
  Reader() = default;
  DBusMessageIter current() const;
  DBusMessageIter iter_{};
  bool valid_ = false;
};

// The error name and text of an error reply, or of a call that got none.
struct CallError {
  std::string name;
  std::string message;
};

// A private connection to one bus. Destroying it closes the connection and
// cancels everything registered on it.
class Connection {
 public:
  // Connects to `address` and says Hello to the bus there, within the
  // call time-out; null when nothing answers.
  static std::unique_ptr<Connection> open(const std::string& address,
                                          std::string* error = nullptr);
  // The user's session bus: DBUS_SESSION_BUS_ADDRESS, else the socket "bus"
  // in XDG_RUNTIME_DIR. Never launches a bus; null when there is none.
  static std::unique_ptr<Connection> openSessionBus();
  // The session bus address as above; empty when there is none.
  static std::string sessionBusAddress();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool isConnected() const;
  DBusConnection* raw() const { return connection_; }

  // Sends `request` and waits for its reply at most `timeoutMs` (at most
  // kUnansweredCallTimeoutMs after a call that timed out, until a call is
  // answered again); the main loop does not run meanwhile. Nothing on an
  // error reply, a time-out or a lost connection, with `error` (when given)
  // filled in.
  Message call(Message request, int timeoutMs = kCallTimeoutMs, CallError* error = nullptr);

  // Sends `request` and hands its reply to `done` on the main loop: the
  // reply, or null on an error reply, a time-out or a lost connection.
  // Destroying the registration first cancels it, and `done` never runs.
  Registration callAsync(Message request, std::function<void(DBusMessage* reply)> done,
                         int timeoutMs = kCallTimeoutMs);

  // Calls `handler` on the main loop for each signal `member` of
  // `interface` (any sender, any path) while the registration is held. The
  // bus is asked to route such signals here before this returns; an empty
  // registration when it refused or did not answer.
  Registration subscribe(const std::string& interface, const std::string& member,
                         std::function<void(DBusMessage* signal)> handler);

  // Calls `handler` once on the main loop when the connection is lost.
  void setLostHandler(std::function<void()> handler);

  // org.freedesktop.DBus.NameHasOwner: never starts the name's service.
  // Nothing when the bus did not answer.
  std::optional<bool> nameHasOwner(const std::string& name);

  struct LoopBinding;

 private:
  explicit Connection(DBusConnection* connection);
  bool sayHello(std::string* error);
  void attachToMainLoop();
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data);

  struct Subscription {
    uint64_t id;
    std::string interface;
    std::string member;
    std::shared_ptr<std::function<void(DBusMessage*)>> handler;
  };

  DBusConnection* connection_;
  std::unique_ptr<LoopBinding> loop_;
  std::vector<Subscription> subscriptions_;
  uint64_t nextSubscriptionId_ = 1;
  std::function<void()> lostHandler_;
  bool lostReported_ = false;
  bool lastCallUnanswered_ = false;
  // Work posted to the main queue checks this before touching the object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::linux_backend::dbus
