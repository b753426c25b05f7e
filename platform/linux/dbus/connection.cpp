// Private connections to a bus: calls within their bounds, signals and the
// loss of the connection. How long a call may wait on a peer is
// peer_timeouts.cpp's to say; connecting within that bound is
// bounded_connect.cpp's.

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/linux/dbus/bounded_connect.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/dbus/dbus_internal.h"
#include "platform/linux/dbus/peer_timeouts.h"

namespace platform::linux_backend::dbus {

namespace {

// The error an error reply carries, or the one of a call that got none.
CallError errorOf(DBusMessage* reply) {
  if (reply == nullptr) return {DBUS_ERROR_NO_REPLY, "no reply within the time-out"};
  ErrorGuard guard;
  dbus_set_error_from_message(&guard.error, reply);
  return {nonNull(guard.error.name), nonNull(guard.error.message)};
}

}  // namespace

Connection::Connection(DBusConnection* connection, std::string address)
    : connection_(connection), address_(std::move(address)) {
  // A lost framework daemon is an ordinary event here, not a reason to exit.
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
}

Connection::~Connection() {
  *alive_ = false;
  if (loop_) {
    dbus_connection_remove_filter(connection_, &Connection::filter, this);
    dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
  }
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

std::string Connection::sessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  // Without the variable libdbus would try to launch a bus; a switcher
  // only ever joins the bus that the user's session already runs.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return "";
  std::string path = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return "";
  return "unix:path=" + path;
}

std::unique_ptr<Connection> Connection::openSessionBus() {
  std::string address = sessionBusAddress();
  if (address.empty()) return nullptr;
  return open(address);
}

std::unique_ptr<Connection> Connection::open(const std::string& address, std::string* error) {
  std::string bus = peerKey(address, DBUS_SERVICE_DBUS);
  int bound = boundFor(bus, kCallTimeoutMs);
  if (bound == 0) {
    countUnansweredCall();
    if (error != nullptr) *error = "the bus did not answer a moment ago";
    return nullptr;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound);
  DBusConnection* raw = nullptr;
  ConnectOutcome outcome = connectBefore(address, deadline, &raw, error);
  if (outcome != ConnectOutcome::connected) {
    if (outcome == ConnectOutcome::timedOut) rememberAnswer(bus, false);
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection(raw, address));
  if (!connection->sayHello(deadline, error)) return nullptr;
  connection->attachToMainLoop();
  return connection;
}

// dbus_bus_register() waits libdbus's default 25 s for the bus: Hello goes
// through the bounded call instead. Authentication happens on the way, within
// the same bound.
bool Connection::sayHello(Clock::time_point deadline, std::string* error) {
  CallError callError;
  std::vector<Message> requests;
  requests.push_back(methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
  std::vector<Message> replies = callUntil(std::move(requests), deadline, &callError);
  std::optional<std::string> name =
      replies[0] ? Reader(replies[0].get()).readString() : std::nullopt;
  if (!name || !dbus_bus_set_unique_name(connection_, name->c_str())) {
    if (error != nullptr) *error = callError.name.empty() ? "no Hello reply" : callError.message;
    return false;
  }
  return true;
}

// Also adds the filter that routes signals: both go together, and the
// destructor undoes both when loop_ is set.
void Connection::attachToMainLoop() {
  dbus_connection_add_filter(connection_, &Connection::filter, this, nullptr);
  loop_ = std::make_unique<LoopBinding>();
  loop_->connection = connection_;
  dbus_connection_set_watch_functions(connection_, &LoopBinding::addWatch,
                                      &LoopBinding::removeWatch, &LoopBinding::toggleWatch,
                                      loop_.get(), nullptr);
  dbus_connection_set_timeout_functions(connection_, &LoopBinding::addTimeout,
                                        &LoopBinding::removeTimeout, &LoopBinding::toggleTimeout,
                                        loop_.get(), nullptr);
  dbus_connection_set_dispatch_status_function(connection_, &LoopBinding::dispatchStatusChanged,
                                               loop_.get(), nullptr);
  loop_->postDispatch();
}

bool Connection::isConnected() const { return dbus_connection_get_is_connected(connection_); }

bool Connection::isIdle() const {
  if (dbus_connection_get_dispatch_status(connection_) != DBUS_DISPATCH_COMPLETE) return false;
  int fd = -1;
  if (!dbus_connection_get_unix_fd(connection_, &fd)) return false;
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 0;
}

std::string Connection::uniqueName() const {
  return nonNull(dbus_bus_get_unique_name(connection_));
}

bool Connection::send(Message message) {
  if (!message) return false;
  return dbus_connection_send(connection_, message.get(), nullptr);
}

Message Connection::call(Message request, int timeoutMs, CallError* error) {
  std::vector<Message> requests;
  requests.push_back(std::move(request));
  return std::move(callWithin(std::move(requests), timeoutMs, error, false)[0]);
}

Message Connection::callDelivering(Message request, int timeoutMs, CallError* error) {
  std::vector<Message> requests;
  requests.push_back(std::move(request));
  return std::move(callWithin(std::move(requests), timeoutMs, error, true)[0]);
}

int Connection::boundOf(const std::vector<Message>& requests, int timeoutMs) {
  auto boundOfPeers = [&] {
    int bound = timeoutMs;
    for (const Message& request : requests) {
      if (request)
        bound = boundFor(peerKey(address_, dbus_message_get_destination(request.get())), bound);
    }
    return bound;
  };
  int bound = boundOfPeers();
  // A late reply that waits unread on the socket is an answer: read, not
  // waited for. A call given a short wait reads it while it waits (see
  // callUntil); only one given none at all must read it first.
  if (bound == 0 && !gaveUpOn_.empty() && dbus_connection_read_write(connection_, 0)) {
    while (dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS)
      dbus_connection_dispatch(connection_);
    bound = boundOfPeers();
  }
  return bound;
}

std::vector<Message> Connection::callPipelined(std::vector<Message> requests, int timeoutMs,
                                               CallError* error) {
  return callWithin(std::move(requests), timeoutMs, error, false);
}

std::vector<Message> Connection::callPipelinedDelivering(std::vector<Message> requests,
                                                         int timeoutMs, CallError* error) {
  return callWithin(std::move(requests), timeoutMs, error, true);
}

std::vector<Message> Connection::callWithin(std::vector<Message> requests, int timeoutMs,
                                            CallError* error, bool deliverUnanswered) {
  int bound = boundOf(requests, timeoutMs);
  // A query is not sent: a stopped daemon would answer it whenever it goes
  // on, long after the caller gave up. A change is, so that it is the last
  // the daemon carries out.
  if (bound == 0) {
    countUnansweredCall();
    if (deliverUnanswered) sendWithoutWaiting(requests);
    if (error != nullptr) *error = {DBUS_ERROR_NO_REPLY, "the peer did not answer a moment ago"};
    return std::vector<Message>(requests.size());
  }
  Clock::time_point now = Clock::now();
  return callUntil(std::move(requests), now + std::chrono::milliseconds(bound), error,
                   now + std::chrono::milliseconds(timeoutMs));
}

Message Connection::callAwaiting(Message request, const std::function<bool()>& announced,
                                 int timeoutMs, CallError* error) {
  std::vector<Message> requests;
  requests.push_back(std::move(request));
  int bound = boundOf(requests, timeoutMs);
  if (bound == 0) {
    countUnansweredCall();
    if (error != nullptr) *error = {DBUS_ERROR_NO_REPLY, "the peer did not answer a moment ago"};
    return nullptr;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound);
  Message reply = std::move(callUntil(std::move(requests), deadline, error)[0]);
  // An error reply, or none, announces nothing to wait for.
  if (reply) awaitUntil(announced, deadline);
  return reply;
}

void Connection::sendWithoutWaiting(const std::vector<Message>& requests) {
  for (const Message& request : requests) {
    if (!request) continue;
    dbus_message_set_no_reply(request.get(), TRUE);
    dbus_connection_send(connection_, request.get(), nullptr);
  }
  // A process that ends right after still leaves the requests with the
  // bus; what the socket does not take now the main loop writes later.
  dbus_connection_read_write(connection_, 0);
  if (loop_) loop_->postDispatch();
}

// libdbus's own blocking calls first flush what is queued with no time-out
// at all, and nothing is written before the connection is authenticated or
// while the peer does not read: the wait here is one loop with one deadline.
std::vector<Message> Connection::callUntil(std::vector<Message> requests,
                                           Clock::time_point deadline, CallError* error,
                                           std::optional<Clock::time_point> fullDeadline) {
  std::vector<Message> replies(requests.size());
  std::vector<PendingCall> calls(requests.size());
  bool failed = false;
  auto fail = [&](CallError callError) {
    if (!failed && error != nullptr) *error = std::move(callError);
    failed = true;
  };
  Clock::time_point latest = std::max(deadline, fullDeadline.value_or(deadline));
  int timeoutMs = static_cast<int>(std::max<long long>(
      1, std::chrono::ceil<std::chrono::milliseconds>(latest - Clock::now()).count()));
  for (size_t i = 0; i < requests.size(); ++i) {
    DBusPendingCall* raw = nullptr;
    if (!requests[i] ||
        !dbus_connection_send_with_reply(connection_, requests[i].get(), &raw, timeoutMs)) {
      fail({DBUS_ERROR_NO_MEMORY, "no message"});
    } else if (raw == nullptr) {
      fail({DBUS_ERROR_DISCONNECTED, "the connection is closed"});
    } else {
      calls[i].reset(raw);
    }
  }
  std::vector<DBusPendingCall*> waiting;
  for (const PendingCall& call : calls)
    if (call) waiting.push_back(call.get());
  // A peer given a short wait, as it left a call unanswered, that answers
  // that call meanwhile is slow, not stopped: these calls wait their whole
  // bound after all.
  auto peerOf = [&](size_t i) {
    return peerKey(address_, dbus_message_get_destination(requests[i].get()));
  };
  auto answeredLate = [&] {
    for (size_t i = 0; i < requests.size(); ++i)
      if (calls[i] && leftUnanswered(peerOf(i))) return false;
    return true;
  };
  if (!waitForReplies(waiting, deadline, {}) && latest > deadline && isConnected() &&
      answeredLate())
    waitForReplies(waiting, latest, {});
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!calls[i]) continue;
    Message reply;
    if (dbus_pending_call_get_completed(calls[i].get()))
      reply.reset(dbus_pending_call_steal_reply(calls[i].get()));
    // Only a call that got nothing by the deadline tells of a peer that does
    // not answer; an error reply, even the bus's NoReply for a peer that left
    // meanwhile, or a lost connection says nothing of how the next one will.
    bool unanswered = !reply && isConnected();
    rememberAnswer(peerOf(i), !unanswered);
    if (unanswered) awaitLateReply(dbus_message_get_serial(requests[i].get()), peerOf(i));
    if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      replies[i] = std::move(reply);
    } else {
      fail(errorOf(reply.get()));
    }
  }
  // Signals read meanwhile, or the loss of the connection, are handled from
  // the main loop, never from inside this call.
  if (loop_) loop_->postDispatch();
  return replies;
}

void Connection::awaitLateReply(dbus_uint32_t serial, std::string peer) {
  // The oldest few: a peer answers in order, so the replies to the calls
  // given up on first are the first to tell that it answers again; a flood
  // of calls made since must not push them out.
  constexpr size_t kMostAwaited = 16;
  if (gaveUpOn_.size() >= kMostAwaited) return;
  gaveUpOn_.emplace(serial, std::move(peer));
}

bool Connection::waitForReplies(const std::vector<DBusPendingCall*>& calls,
                                Clock::time_point deadline,
                                const std::function<bool()>& announced) {
  for (;;) {
    // Replies complete their calls as they are dispatched. Whatever else
    // arrived goes through the filter, which only posts work to the main
    // queue.
    while (dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS)
      dbus_connection_dispatch(connection_);
    if (std::all_of(calls.begin(), calls.end(),
                    [](DBusPendingCall* call) { return dbus_pending_call_get_completed(call); }) &&
        (!announced || announced()))
      return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Reads, writes and authenticates for at most `left`; false once the
    // connection is gone and its loss dispatched.
    if (!dbus_connection_read_write(connection_, static_cast<int>(left.count()))) {
      while (dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS)
        dbus_connection_dispatch(connection_);
      return false;
    }
  }
}

Registration Connection::callAsync(Message request, std::function<void(DBusMessage*)> done,
                                   int timeoutMs) {
  DBusPendingCall* raw = nullptr;
  if (!request || !dbus_connection_send_with_reply(connection_, request.get(), &raw, timeoutMs))
    raw = nullptr;
  return deliverLater(PendingCall(raw), std::move(done));
}

Registration Connection::deliverLater(PendingCall call, std::function<void(DBusMessage*)> done,
                                      std::function<void()> heard) {
  // The answer always comes from the main queue, so `done` may destroy the
  // registration, this connection or whatever called.
  struct State {
    bool cancelled = false;
    std::function<void(DBusMessage*)> done;
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  auto deliver = [](const std::shared_ptr<State>& state, Message reply) {
    auto held = std::make_shared<Message>(std::move(reply));
    dispatchAsyncMain([state, held] {
      if (state->cancelled || !state->done) return;
      auto done = std::move(state->done);
      done(held->get());
    });
  };
  if (!call) {
    deliver(state, nullptr);
    return Registration([state] { state->cancelled = true; });
  }
  struct Context {
    std::shared_ptr<State> state;
    void (*deliver)(const std::shared_ptr<State>&, Message);
    std::function<void()> heard;
  };
  DBusPendingCall* raw = call.get();
  auto pending = std::make_shared<PendingCall>(std::move(call));
  dbus_pending_call_set_notify(
      raw,
      [](DBusPendingCall* call, void* data) {
        auto* context = static_cast<Context*>(data);
        if (context->heard) context->heard();
        Message reply(dbus_pending_call_steal_reply(call));
        if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
          reply.reset();
        context->deliver(context->state, std::move(reply));
      },
      new Context{state, +deliver, std::move(heard)},
      [](void* data) { delete static_cast<Context*>(data); });
  return Registration([state, pending] {
    state->cancelled = true;
    pending->reset();
  });
}

Message Connection::callDeliveringThen(Message request, Registration& lateReply,
                                       std::function<void(DBusMessage*)> late, CallError* error) {
  lateReply = {};
  if (!request) return nullptr;
  std::string peer = peerKey(address_, dbus_message_get_destination(request.get()));
  int bound = boundFor(peer, kCallTimeoutMs);
  // The call's own deadline is kept here: libdbus is told to wait for the
  // reply for as long as the registration lasts.
  DBusPendingCall* raw = nullptr;
  if (!dbus_connection_send_with_reply(connection_, request.get(), &raw, DBUS_TIMEOUT_INFINITE) ||
      raw == nullptr) {
    if (error != nullptr) *error = {DBUS_ERROR_DISCONNECTED, "the call was not sent"};
    return nullptr;
  }
  PendingCall call(raw);
  if (bound > 0) waitForReplies({raw}, Clock::now() + std::chrono::milliseconds(bound), {});
  if (dbus_pending_call_get_completed(raw)) {
    Message reply(dbus_pending_call_steal_reply(raw));
    rememberAnswer(peer, reply || !isConnected());
    if (loop_) loop_->postDispatch();
    if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
      return reply;
    if (error != nullptr) *error = errorOf(reply.get());
    return nullptr;
  }
  if (bound > 0) {
    rememberAnswer(peer, false);
  } else {
    countUnansweredCall();
    // A process that ends right after still leaves the request with the bus.
    dbus_connection_read_write(connection_, 0);
  }
  if (error != nullptr) *error = {DBUS_ERROR_NO_REPLY, "no reply within the time-out"};
  // A peer that answers late is not stopped (any longer): calls to it wait
  // their whole bound again from the moment its reply is read, whether it
  // is still awaited here or the registration was dropped first (then the
  // filter sees it).
  dbus_uint32_t serial = dbus_message_get_serial(request.get());
  awaitLateReply(serial, peer);
  lateReply = deliverLater(std::move(call), std::move(late), [this, serial, peer] {
    rememberAnswer(peer, true);
    gaveUpOn_.erase(serial);
  });
  if (loop_) loop_->postDispatch();
  return nullptr;
}

Registration Connection::subscribe(const std::string& interface, const std::string& member,
                                   std::function<void(DBusMessage*)> handler) {
  return subscribeMatching(interface, member, {}, std::move(handler));
}

Registration Connection::subscribeFrom(const std::string& sender, const std::string& interface,
                                       const std::string& member,
                                       std::function<void(DBusMessage*)> handler) {
  // A unique name holds no quote either; an empty one would match anyone.
  if (sender.empty() || sender.find('\'') != std::string::npos) return {};
  return subscribeMatching(interface, member, {sender, {}}, std::move(handler));
}

Registration Connection::subscribeNameOwnerChanged(
    const std::string& name, std::function<void(const std::string& newOwner)> handler) {
  return subscribeMatching(DBUS_INTERFACE_DBUS, "NameOwnerChanged", {DBUS_SERVICE_DBUS, name},
                           [handler = std::move(handler)](DBusMessage* signal) {
                             // (name, old owner, new owner)
                             Reader reader(signal);
                             reader.readString();
                             reader.readString();
                             handler(reader.readString().value_or(""));
                           });
}

Registration Connection::subscribeMatching(const std::string& interface, const std::string& member,
                                           const SignalMatch& match,
                                           std::function<void(DBusMessage*)> handler) {
  // Names and interfaces cannot hold a quote; a name given as arg0 is
  // checked by the bus as any other text would be.
  std::string rule = "type='signal',interface='" + interface + "',member='" + member + "'";
  if (!match.sender.empty()) rule += ",sender='" + match.sender + "'";
  if (!match.arg0.empty()) {
    if (match.arg0.find('\'') != std::string::npos) return {};
    rule += ",arg0='" + match.arg0 + "'";
  }
  Message addMatch = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch");
  if (!addMatch || !appendString(addMatch.get(), rule) || !call(std::move(addMatch))) return {};
  uint64_t id = nextSubscriptionId_++;
  subscriptions_.push_back(
      {id, interface, member, match,
       std::make_shared<std::function<void(DBusMessage*)>>(std::move(handler))});
  std::weak_ptr<bool> token = alive_;
  return Registration([this, token, id, rule] {
    if (token.expired()) return;
    auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                              [id](const Subscription& s) { return s.id == id; });
    if (found == subscriptions_.end()) return;
    // The same rule may still serve another subscription; libdbus counts
    // match rules per connection, so removing one removes one of them.
    *found->handler = nullptr;
    subscriptions_.erase(found);
    if (!isConnected()) return;
    Message removeMatch =
        methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RemoveMatch");
    if (removeMatch && appendString(removeMatch.get(), rule)) {
      dbus_message_set_no_reply(removeMatch.get(), TRUE);
      send(std::move(removeMatch));
    }
  });
}

void Connection::setSignalTap(std::function<void(DBusMessage*)> tap) {
  signalTap_ = std::move(tap);
}

void Connection::answerCallsAt(const std::string& path, std::function<void(DBusMessage*)> tap) {
  answeredPath_ = path;
  callTap_ = std::move(tap);
}

void Connection::setLostHandler(std::function<void()> handler) {
  lostHandler_ = std::move(handler);
}

Message Connection::askBusAbout(const char* method, const std::string& name) {
  Message request = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
  if (!request || !appendString(request.get(), name)) return nullptr;
  return call(std::move(request));
}

std::optional<std::string> Connection::nameOwner(const std::string& name) {
  Message reply = askBusAbout("GetNameOwner", name);
  if (!reply) return std::nullopt;
  return Reader(reply.get()).readString();
}

std::optional<uint32_t> Connection::connectionProcessId(const std::string& name) {
  Message reply = askBusAbout("GetConnectionUnixProcessID", name);
  if (!reply) return std::nullopt;
  return Reader(reply.get()).readUint32();
}

bool Connection::awaitAnnouncement(const std::function<bool()>& announced, int timeoutMs) {
  return awaitUntil(announced, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

bool Connection::awaitUntil(const std::function<bool()>& announced, Clock::time_point deadline) {
  if (announced()) return true;
  bool held = waitForReplies({}, deadline, announced);
  if (loop_) loop_->postDispatch();
  return held;
}

std::optional<bool> Connection::nameHasOwner(const std::string& name) {
  Message reply = askBusAbout("NameHasOwner", name);
  if (!reply) return std::nullopt;
  return Reader(reply.get()).readBool();
}

DBusHandlerResult Connection::filter(DBusConnection*, DBusMessage* message, void* data) {
  auto* self = static_cast<Connection*>(data);
  // The bus passes on only the replies it expects, from the peer called.
  int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
    auto late = self->gaveUpOn_.find(dbus_message_get_reply_serial(message));
    if (late != self->gaveUpOn_.end()) {
      rememberAnswer(late->second, true);
      self->gaveUpOn_.erase(late);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL && self->callTap_ &&
      self->answeredPath_ == nonNull(dbus_message_get_path(message))) {
    self->callTap_(message);
    if (!dbus_message_get_no_reply(message)) {
      Message reply(dbus_message_new_method_return(message));
      if (reply) dbus_connection_send(self->connection_, reply.get(), nullptr);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  std::weak_ptr<bool> token = self->alive_;
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    if (!self->lostReported_ && self->lostHandler_) {
      self->lostReported_ = true;
      dispatchAsyncMain([self, token] {
        if (!token.expired() && self->lostHandler_) self->lostHandler_();
      });
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (self->signalTap_) self->signalTap_(message);
  const char* interface = nonNull(dbus_message_get_interface(message));
  const char* member = nonNull(dbus_message_get_member(message));
  for (const auto& subscription : self->subscriptions_) {
    if (subscription.interface != interface || subscription.member != member) continue;
    // Another subscription's wider rule brings signals this one did not ask for.
    const SignalMatch& match = subscription.match;
    if (!match.sender.empty() && match.sender != nonNull(dbus_message_get_sender(message)))
      continue;
    if (!match.arg0.empty() && Reader(message).readString() != match.arg0) continue;
    Message held(dbus_message_ref(message));
    auto shared = std::make_shared<Message>(std::move(held));
    std::weak_ptr<std::function<void(DBusMessage*)>> handler = subscription.handler;
    dispatchAsyncMain([token, handler, shared] {
      if (token.expired()) return;
      auto alive = handler.lock();
      if (alive && *alive) (*alive)(shared->get());
    });
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace platform::linux_backend::dbus
