#include "platform/linux/x11/x11_connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::x11 {

void FreeDeleter::operator()(void* pointer) const { std::free(pointer); }

namespace {

using Clock = std::chrono::steady_clock;

// In the order of Atom.
constexpr const char* kAtomNames[] = {
    "_NET_ACTIVE_WINDOW", "_NET_WM_PID",         "_NET_WORKAREA",   "_NET_CURRENT_DESKTOP",
    "_NET_WM_STATE",      "_NET_WM_STATE_ABOVE", "_NET_WM_DESKTOP", "_MOTIF_WM_HINTS",
};
static_assert(std::size(kAtomNames) == static_cast<size_t>(Atom::count));

// xcb_connect() waits without a limit for the server's greeting, so it runs
// on a thread of its own. An attempt that has not finished in time is left
// to finish; the next use takes its outcome instead of starting another.
struct ConnectAttempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  xcb_connection_t* connection = nullptr;
  int screenNumber = 0;
};

// Never destroyed: the connection must outlive every static that may still
// use it while the process exits.
std::shared_ptr<ConnectAttempt>& attemptInFlight() {
  static auto* attempt = new std::shared_ptr<ConnectAttempt>;
  return *attempt;
}

std::shared_ptr<Connection>& openConnection() {
  static auto* connection = new std::shared_ptr<Connection>;
  return *connection;
}

bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// An open connection and its screen number; nullptr when the server refused
// or did not answer within the time given.
std::pair<xcb_connection_t*, int> connectWithin(std::chrono::milliseconds timeout) {
  std::shared_ptr<ConnectAttempt>& attempt = attemptInFlight();
  if (!attempt) {
    attempt = std::make_shared<ConnectAttempt>();
    std::thread([attempt = attempt] {
      int screenNumber = 0;
      xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
      std::lock_guard lock(attempt->mutex);
      attempt->connection = connection;
      attempt->screenNumber = screenNumber;
      attempt->done = true;
      attempt->finished.notify_all();
    }).detach();
  }
  std::shared_ptr<ConnectAttempt> waited = attempt;
  std::unique_lock lock(waited->mutex);
  if (!waited->finished.wait_for(lock, timeout, [&] { return waited->done; })) return {};
  std::pair<xcb_connection_t*, int> result{waited->connection, waited->screenNumber};
  lock.unlock();
  attempt.reset();
  if (xcb_connection_has_error(result.first) != 0) {
    xcb_disconnect(result.first);
    return {};
  }
  return result;
}

const xcb_screen_t* screenNumbered(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int index = 0; screens.rem > 0; ++index, xcb_screen_next(&screens)) {
    if (index == number) return screens.data;
  }
  return nullptr;
}

std::optional<uint32_t> firstCardinal(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
    return std::nullopt;
  }
  uint32_t value;
  std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
  return value;
}

}  // namespace

std::shared_ptr<Connection> Connection::current() {
  std::shared_ptr<Connection>& connection = openConnection();
  if (connection) {
    // Reading what has come finds out whether the server hung up.
    connection->pump();
    if (connection->broken()) connection.reset();
  }
  if (connection || !haveDisplay()) return connection;
  // A first attempt may take the time of a reply; one still waiting on a
  // server that did not answer the last time is not waited for again.
  auto timeout = attemptInFlight() ? std::chrono::milliseconds(0) : kReplyTimeout;
  auto [opened, screenNumber] = connectWithin(timeout);
  if (opened == nullptr) return nullptr;
  auto candidate = std::make_shared<Connection>(opened, screenNumber);
  if (!candidate->start()) return nullptr;
  connection = std::move(candidate);
  return connection;
}

Connection::Connection(xcb_connection_t* connection, int screenNumber)
    : connection_(connection),
      screen_(screenNumbered(connection, screenNumber)),
      frontmost_(FrontmostTracker::Reads{
          .activeWindow =
              [this](std::function<void(xcb_window_t)> answer) {
                auto cookie = xcb_get_property(connection_, 0, root(), atom(Atom::netActiveWindow),
                                               XCB_ATOM_WINDOW, 0, 1);
                whenAnswered(cookie.sequence, [this, answer](ReplyPtr<void> reply) {
                  // A lost connection says nothing about the desktop.
                  if (broken()) return;
                  auto value = firstCardinal(static_cast<xcb_get_property_reply_t*>(reply.get()));
                  answer(value.value_or(XCB_NONE));
                });
              },
          .processOf =
              [this](xcb_window_t window, std::function<void(std::optional<pid_t>)> answer) {
                auto cookie = xcb_get_property(connection_, 0, window, atom(Atom::netWmPid),
                                               XCB_ATOM_CARDINAL, 0, 1);
                whenAnswered(cookie.sequence, [this, answer](ReplyPtr<void> reply) {
                  if (broken()) return;
                  auto value = firstCardinal(static_cast<xcb_get_property_reply_t*>(reply.get()));
                  if (value && *value > 0) {
                    answer(static_cast<pid_t>(*value));
                  } else {
                    answer(std::nullopt);
                  }
                });
              },
      }) {}

Connection::~Connection() {
  // The pending handlers refer to this connection; none may run any more.
  pending_.clear();
  source_.reset();
  xcb_disconnect(connection_);
}

bool Connection::start() {
  if (screen_ == nullptr) return false;
  std::vector<unsigned> atomRequests;
  for (const char* name : kAtomNames) {
    atomRequests.push_back(
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name).sequence);
  }
  for (unsigned sequence : atomRequests) {
    auto reply = await<xcb_intern_atom_reply_t>(sequence);
    if (!reply) return false;
    atoms_.push_back(reply->atom);
  }

  // Only the root window's property changes are watched: the active window
  // is one of them.
  uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &events);
  source_.emplace(addDescriptorSource(xcb_get_file_descriptor(connection_), kIoReadable,
                                      [this](unsigned) { pump(); }));
  frontmost_.refresh();
  return waitUntil([this] { return pending_.empty(); });
}

bool Connection::broken() const { return xcb_connection_has_error(connection_) != 0; }

void Connection::whenAnswered(unsigned sequence, std::function<void(ReplyPtr<void>)> handle) {
  pending_.push_back({sequence, std::move(handle)});
}

ReplyPtr<void> Connection::awaitAny(unsigned sequence) {
  // The slot outlives this call: when the reply comes late, it lands there
  // and is freed with it.
  auto slot = std::make_shared<std::optional<ReplyPtr<void>>>();
  whenAnswered(sequence, [slot](ReplyPtr<void> reply) { *slot = std::move(reply); });
  if (!waitUntil([&] { return slot->has_value(); })) return nullptr;
  return std::move(**slot);
}

std::optional<std::vector<uint32_t>> Connection::readCardinals(xcb_window_t window,
                                                               xcb_atom_t property, xcb_atom_t type,
                                                               uint32_t count) {
  auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, count);
  auto reply = await<xcb_get_property_reply_t>(cookie.sequence);
  if (!reply || reply->format != 32 || reply->type == XCB_NONE) return std::nullopt;
  size_t values = static_cast<size_t>(xcb_get_property_value_length(reply.get())) / 4;
  std::vector<uint32_t> result(values);
  if (values > 0) std::memcpy(result.data(), xcb_get_property_value(reply.get()), values * 4);
  return result;
}

void Connection::flush() {
  xcb_flush(connection_);
  pump();
}

bool Connection::waitUntil(const std::function<bool()>& done) {
  // A server that let one wait run out is not waited for again until it
  // answers something: a stopped server costs one timeout, not one a call.
  auto deadline = Clock::now() + (unresponsive_ ? std::chrono::milliseconds(0) : kReplyTimeout);
  xcb_flush(connection_);
  for (;;) {
    pump();
    if (done()) return true;
    if (broken()) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      unresponsive_ = true;
      return false;
    }
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

void Connection::pump() {
  // Reading events also reads replies, and answering a reply may send a
  // request: go on until neither brings anything new, so that nothing the
  // server sent stays buffered where the main loop cannot see it.
  bool progressed = true;
  while (progressed) {
    progressed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      ReplyPtr<xcb_generic_event_t> owned(event);
      handleEvent(*event);
      progressed = true;
    }
    if (answerReplies()) progressed = true;
  }
  // A dead descriptor would be reported to the main loop again and again.
  if (broken()) source_.reset();
  xcb_flush(connection_);
}

bool Connection::answerReplies() {
  bool answered = false;
  while (!pending_.empty()) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, pending_.front().sequence, &reply, &error) == 0) break;
    ReplyPtr<xcb_generic_error_t> ownedError(error);
    Pending answeredRequest = std::move(pending_.front());
    pending_.pop_front();
    answeredRequest.handle(ReplyPtr<void>(reply));
    answered = true;
    unresponsive_ = false;
  }
  return answered;
}

void Connection::handleEvent(const xcb_generic_event_t& event) {
  // Errors of requests without a reply (a window already gone) change
  // nothing here.
  if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
  const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
  if (notify.window == root() && notify.atom == atom(Atom::netActiveWindow)) {
    frontmost_.refresh();
  }
}

std::optional<pid_t> Connection::frontmostPid() {
  // Asking again makes the answer current even when the main loop has not
  // yet handled the latest change.
  frontmost_.refresh();
  waitUntil([this] { return pending_.empty(); });
  return frontmost_.pid();
}

}  // namespace platform::x11
