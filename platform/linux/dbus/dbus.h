#pragma once
// libdbus behind owning handles: messages, pending calls and private
// connections attached to the main loop (platform/main_loop.h).
//
// Every call made through a Connection has auto-start off, so asking a
// framework's name never launches its daemon, and is bounded in time, so a
// stuck daemon never holds the caller past kCallTimeoutMs: connecting and
// authenticating included, as a framework's daemon may serve its own bus.
// Signals and lost connections reach their handlers as work on the main
// queue, never from inside libdbus's own dispatch.
//
// Main thread only.

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"

namespace platform::linux_backend::dbus {

// How long any call waits for its reply: well under a forwarded client's 1 s.
constexpr int kCallTimeoutMs = 300;
// How long a call waits on a peer that let the last call to it time out (in
// this process, on any connection to the same bus): one request of the
// resident server makes a few calls, and together they must still end well
// within the client's 1 s. The same holds for connecting to a bus whose last
// connection was not answered. A peer that answers the call it let time out
// meanwhile is slow, not stopped: the call then waits its whole bound.
constexpr int kUnansweredCallTimeoutMs = 50;
// For this long after a second call in a row went unanswered, a call to the
// same peer (or a connection to the same bus) fails at once without being
// sent; a call that must be delivered is sent without waiting
// (callDelivering).
constexpr int kUnansweredQuietMs = 250;

// How many calls of this process, connecting included, got no answer: no
// reply by their deadline, or failed at once within kUnansweredQuietMs of
// such a call. Counted from the start of the process.
uint64_t unansweredCallCount();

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
  // Connects to `address` and says Hello to the bus there, the connection,
  // authentication and Hello all within the call time-out; null when nothing
  // answers.
  static std::unique_ptr<Connection> open(const std::string& address, std::string* error = nullptr);
  // The user's session bus: DBUS_SESSION_BUS_ADDRESS, else the socket "bus"
  // in XDG_RUNTIME_DIR. Never launches a bus; null when there is none.
  static std::unique_ptr<Connection> openSessionBus();
  // The session bus address as above; empty when there is none.
  static std::string sessionBusAddress();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool isConnected() const;
  // The name the bus gave this connection.
  std::string uniqueName() const;
  // Whether every message received has been handled and none waits unread
  // on the socket. Looked at, never read: the main loop reads in its turn.
  bool isIdle() const;

  // Sends `request` and waits for its reply at most `timeoutMs` (at most
  // kUnansweredCallTimeoutMs after a call to the same destination timed out,
  // until it answers again, also late, and not at all within
  // kUnansweredQuietMs of a second such call); the main loop does not run
  // meanwhile. Nothing
  // on an error reply, a time-out or a lost connection, with `error` (when
  // given) filled in.
  Message call(Message request, int timeoutMs = kCallTimeoutMs, CallError* error = nullptr);

  // Sends all `requests` at once and waits for all their replies within one
  // bound, as call() does for one: the bus keeps one sender's messages in
  // order and a peer answers them in turn, so a later request sees what an
  // earlier one did, for one round trip. The replies in the requests' order,
  // each null as call() would give nothing; `error` tells of the first that
  // failed.
  std::vector<Message> callPipelined(std::vector<Message> requests, int timeoutMs = kCallTimeoutMs,
                                     CallError* error = nullptr);

  // As call(), and after the reply goes on reading what arrives until
  // `announced()` holds, within the same bound: a peer's signals may reach
  // this connection after its reply although it sent them before (IBus
  // forwards a peer's broadcast signals and its replies through two queues
  // of its own). `announced` is asked after each batch read, once the
  // signal tap has seen it; the reply is given back whether or not it came
  // to hold.
  Message callAwaiting(Message request, const std::function<bool()>& announced,
                       int timeoutMs = kCallTimeoutMs, CallError* error = nullptr);

  // As callPipelined(), for requests that change what the peer does: the
  // caller's last word must not be lost to a peer that does not answer, nor
  // overtaken by an older request the peer carries out when it goes on.
  // Where callPipelined() would send nothing, within kUnansweredQuietMs of
  // a call the peer did not answer, these are sent all the same, without
  // waiting and without asking for a reply, so that the peer carries them
  // out after everything sent to it before; they still count as unanswered
  // and give nothing.
  std::vector<Message> callPipelinedDelivering(std::vector<Message> requests,
                                               int timeoutMs = kCallTimeoutMs,
                                               CallError* error = nullptr);
  Message callDelivering(Message request, int timeoutMs = kCallTimeoutMs,
                         CallError* error = nullptr);

  // As callDelivering(), for a change the caller finishes once the peer
  // has carried it out: when the peer did not answer within the bound, its
  // reply is still awaited, for as long as `lateReply` is held, and handed
  // to `late` on the main loop whenever it comes (null for an error reply
  // or a lost connection). Any earlier registration in `lateReply` is
  // dropped first.
  Message callDeliveringThen(Message request, Registration& lateReply,
                             std::function<void(DBusMessage* reply)> late,
                             CallError* error = nullptr);

  // Sends `message` (a signal, or a call whose reply nobody waits for)
  // without waiting; false when it could not be queued.
  bool send(Message message);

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

  // As subscribe(), for the signals that `sender` (a unique name) sends
  // alone: no other client of the bus can pass itself off as it.
  Registration subscribeFrom(const std::string& sender, const std::string& interface,
                             const std::string& member,
                             std::function<void(DBusMessage* signal)> handler);

  // As subscribe(), for the bus's own NameOwnerChanged of `name` alone: the
  // bus sends this connection no other name's changes, so a busy session
  // bus does not wake the process for every client that comes and goes.
  // `handler` gets the name's new owner ("" when it has none now).
  Registration subscribeNameOwnerChanged(const std::string& name,
                                         std::function<void(const std::string& newOwner)> handler);

  // Calls `tap` for each signal this connection receives that some
  // subscription's match rule brought, at once, from inside libdbus's
  // dispatch: also while call() waits, so that what a peer announced before
  // it replied is known when call() returns. `tap` only records; it must not
  // call into the connection.
  void setSignalTap(std::function<void(DBusMessage* signal)> tap);

  // Answers every method call made to this connection at `path` with an
  // empty reply, and calls `tap` with the call at once, from inside
  // libdbus's dispatch: also while call() waits, so that a peer that calls
  // back before it replies (a KWin script's callDBus) is heard when call()
  // returns. `tap` only records; it must not call into the connection. One
  // path per connection; an empty `tap` ends it.
  void answerCallsAt(const std::string& path, std::function<void(DBusMessage* call)> tap);

  // Calls `handler` once on the main loop when the connection is lost.
  void setLostHandler(std::function<void()> handler);

  // org.freedesktop.DBus.NameHasOwner: never starts the name's service.
  // Nothing when the bus did not answer.
  std::optional<bool> nameHasOwner(const std::string& name);

  // org.freedesktop.DBus.GetNameOwner: the unique name that owns `name`;
  // nothing when it has no owner or the bus did not answer.
  std::optional<std::string> nameOwner(const std::string& name);

  // org.freedesktop.DBus.GetConnectionUnixProcessID: the process of the
  // connection that owns `name`; nothing when it has no owner or the bus
  // did not answer.
  std::optional<uint32_t> connectionProcessId(const std::string& name);

  // Reads and dispatches what arrives until `announced()` holds (asked after
  // each batch read, once the signal tap has seen it), the connection is
  // lost or `timeoutMs` passes; whether it came to hold. The main loop does
  // not run meanwhile; signals read reach their handlers from it later.
  bool awaitAnnouncement(const std::function<bool()>& announced, int timeoutMs);

  struct LoopBinding;

 private:
  using Clock = std::chrono::steady_clock;

  Connection(DBusConnection* connection, std::string address);
  bool sayHello(Clock::time_point deadline, std::string* error);
  void attachToMainLoop();
  // awaitAnnouncement() up to `deadline`.
  bool awaitUntil(const std::function<bool()>& announced, Clock::time_point deadline);
  // Reads, writes and dispatches until every call in `calls` is complete
  // and `announced` (when given) holds, the connection is lost or
  // `deadline` passes; false in the last two cases.
  bool waitForReplies(const std::vector<DBusPendingCall*>& calls, Clock::time_point deadline,
                      const std::function<bool()>& announced);
  // Waits until `deadline`, or on until `fullDeadline` when the peers that
  // had a short wait answered their late calls meanwhile.
  std::vector<Message> callUntil(std::vector<Message> requests, Clock::time_point deadline,
                                 CallError* error,
                                 std::optional<Clock::time_point> fullDeadline = std::nullopt);
  // How long a call to all of `requests` may wait (boundFor() in peer_timeouts.h);
  // 0: not to send them at all. Reads what waits unread first: a late reply
  // there is an answer.
  int boundOf(const std::vector<Message>& requests, int timeoutMs);
  // Records the call `serial` to `peer` given up on: its reply, should it
  // come, is the peer's answer all the same.
  void awaitLateReply(dbus_uint32_t serial, std::string peer);

  std::vector<Message> callWithin(std::vector<Message> requests, int timeoutMs, CallError* error,
                                  bool deliverUnanswered);
  // Queues `requests` with no reply asked for and writes what the socket
  // takes now, without waiting.
  void sendWithoutWaiting(const std::vector<Message>& requests);
  // Hands the reply of `call` to `done` on the main loop, unless the
  // registration was dropped first; `heard` runs as soon as the reply is
  // read, from inside libdbus's dispatch, and only records.
  static Registration deliverLater(PendingCall call, std::function<void(DBusMessage*)> done,
                                   std::function<void()> heard = {});
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data);

  // What a subscription's match rule asks of a signal beside its interface
  // and member; empty parts match anything.
  // A call of the bus's own `method` about `name`; null when it failed.
  Message askBusAbout(const char* method, const std::string& name);

  struct SignalMatch {
    std::string sender;
    std::string arg0;
  };
  Registration subscribeMatching(const std::string& interface, const std::string& member,
                                 const SignalMatch& match,
                                 std::function<void(DBusMessage*)> handler);

  struct Subscription {
    uint64_t id;
    std::string interface;
    std::string member;
    SignalMatch match;
    std::shared_ptr<std::function<void(DBusMessage*)>> handler;
  };

  DBusConnection* connection_;
  std::string address_;
  std::unique_ptr<LoopBinding> loop_;
  std::vector<Subscription> subscriptions_;
  uint64_t nextSubscriptionId_ = 1;
  std::function<void()> lostHandler_;
  std::function<void(DBusMessage*)> signalTap_;
  std::string answeredPath_;
  std::function<void(DBusMessage*)> callTap_;
  // The calls given up on, by serial, with their peer.
  std::map<dbus_uint32_t, std::string> gaveUpOn_;
  bool lostReported_ = false;
  // Work posted to the main queue checks this before touching the object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::linux_backend::dbus
