// i3's IPC over a Unix stream socket, each request within a bound.

#include "platform/linux/sway/i3_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/dbus/peer_timeouts.h"

namespace platform::linux_backend::sway {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr size_t kHeaderSize = sizeof(kMagic) + 2 * sizeof(uint32_t);
// A tree of a few hundred windows is well under a megabyte.
constexpr uint32_t kMaxPayload = 64u << 20;

enum class Connect { connected, gone, unanswered };

Connect connectTo(const std::string& path, UniqueFd& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return Connect::gone;
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Connect::unanswered;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A full backlog: the compositor accepts nobody now.
    if (errno == EAGAIN || errno == EINPROGRESS) return Connect::unanswered;
    return Connect::gone;
  }
  socket = std::move(fd);
  return Connect::connected;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A time-out inside a frame (part of it written, or read) leaves the stream
// out of step: the connection is cut. One before any byte of it is clean.
enum class Transfer { done, closed, timedOut, cut };

Transfer writeAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, deadline)) return sent == 0 ? Transfer::timedOut : Transfer::cut;
    } else {
      return Transfer::closed;
    }
  }
  return Transfer::done;
}

// Exactly `size` bytes, so that nothing after them is taken from the socket;
// `midFrame` when what came before them belongs to the same frame.
Transfer readExactly(int fd, size_t size, std::string& into, Clock::time_point deadline,
                     bool midFrame) {
  into.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, into.data() + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLIN, deadline))
        return got == 0 && !midFrame ? Transfer::timedOut : Transfer::cut;
    } else {
      return Transfer::closed;
    }
  }
  return Transfer::done;
}

std::string frame(uint32_t type, const std::string& payload) {
  std::string bytes(kMagic, sizeof(kMagic));
  uint32_t fields[2] = {static_cast<uint32_t>(payload.size()), type};
  bytes.append(reinterpret_cast<const char*>(fields), sizeof(fields));
  return bytes + payload;
}

// A frame's length and type, from its header; nothing when it is not one.
std::optional<std::pair<uint32_t, uint32_t>> readHeader(const char* header) {
  if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return std::nullopt;
  uint32_t fields[2];
  std::memcpy(fields, header + sizeof(kMagic), sizeof(fields));
  if (fields[0] > kMaxPayload) return std::nullopt;
  return std::make_pair(fields[0], fields[1]);
}

std::string peerOf(const std::string& path) { return dbus::peerKey(path, "i3-ipc"); }

}  // namespace

std::string compositorSocketPath() {
  const char* path = std::getenv("SWAYSOCK");
  return path != nullptr && path[0] == '/' ? path : "";
}

std::string textOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

IpcRequester::Exchange IpcRequester::exchange(uint32_t type, const std::string& payload,
                                              Clock::time_point deadline, bool awaitReply,
                                              nlohmann::json& reply) {
  Transfer written = writeAll(socket_.get(), frame(type, payload), deadline);
  if (written == Transfer::timedOut) return Exchange::unsent;
  if (written != Transfer::done)
    return written == Transfer::closed ? Exchange::closed : Exchange::cut;
  ++owed_;
  if (!awaitReply) return Exchange::unanswered;
  // sway answers a connection's requests in turn: the replies owed to the
  // requests it did not answer in time come first, and are passed over.
  while (owed_ > 0) {
    std::string header, body;
    Transfer read = readExactly(socket_.get(), kHeaderSize, header, deadline, false);
    if (read == Transfer::timedOut) return Exchange::unanswered;
    if (read != Transfer::done) return read == Transfer::closed ? Exchange::closed : Exchange::cut;
    auto fields = readHeader(header.data());
    if (!fields) return Exchange::cut;
    read = readExactly(socket_.get(), fields->first, body, deadline, true);
    if (read != Transfer::done) return read == Transfer::closed ? Exchange::closed : Exchange::cut;
    if ((fields->second & kIpcEventBit) != 0) continue;
    if (--owed_ == 0) reply = nlohmann::json::parse(body, nullptr, false);
  }
  return Exchange::answered;
}

std::optional<nlohmann::json> IpcRequester::request(IpcType type, const std::string& payload,
                                                    Delivery delivery) {
  const std::string peer = peerOf(path_);
  int boundMs = dbus::boundFor(peer, dbus::kCallTimeoutMs);
  if (boundMs == 0) {
    dbus::countUnansweredCall();
    // Sent all the same, unawaited, where it must not be lost: the
    // compositor carries it out after everything sent before it.
    if (delivery == Delivery::evenUnanswered &&
        (socket_ || connectTo(path_, socket_) == Connect::connected)) {
      nlohmann::json ignored;
      // A connection the compositor closed (it restarted) is as dead as a
      // cut one: the next request makes a new one.
      Exchange outcome =
          exchange(static_cast<uint32_t>(type), payload, Clock::now(), false, ignored);
      if (outcome == Exchange::cut || outcome == Exchange::closed) drop();
    }
    return std::nullopt;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  // A connection the compositor closed since (it restarted) fails on its
  // first use: one more, on a new connection, then tells.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = !socket_;
    if (fresh) {
      Connect connected = connectTo(path_, socket_);
      gone_ = connected == Connect::gone;
      if (connected != Connect::connected) {
        dbus::rememberAnswer(peer, gone_);
        return std::nullopt;
      }
    }
    nlohmann::json reply;
    Exchange outcome = exchange(static_cast<uint32_t>(type), payload, deadline, true, reply);
    if (outcome == Exchange::answered) {
      dbus::rememberAnswer(peer, true);
      if (reply.is_discarded()) return std::nullopt;
      return reply;
    }
    if (outcome == Exchange::unanswered || outcome == Exchange::unsent) {
      // Kept, its late replies to be passed over, while they are few.
      if (owed_ > kMaxOwedReplies) drop();
      dbus::rememberAnswer(peer, false);
      return std::nullopt;
    }
    bool closed = outcome == Exchange::closed;
    drop();
    if (!closed) {
      dbus::rememberAnswer(peer, false);
      return std::nullopt;
    }
    if (fresh) break;
  }
  gone_ = true;
  dbus::rememberAnswer(peer, true);
  return std::nullopt;
}

std::unique_ptr<IpcSubscription> IpcSubscription::open(const std::string& socketPath,
                                                       const std::vector<std::string>& events,
                                                       EventHandler onEvent,
                                                       std::function<void()> onLost) {
  const std::string peer = peerOf(socketPath);
  int boundMs = dbus::boundFor(peer, dbus::kCallTimeoutMs);
  if (boundMs == 0) {
    dbus::countUnansweredCall();
    return nullptr;
  }
  UniqueFd socket;
  Connect connected = connectTo(socketPath, socket);
  if (connected != Connect::connected) {
    dbus::rememberAnswer(peer, connected == Connect::gone);
    return nullptr;
  }
  // Nothing comes on the connection before the subscription's reply.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  std::string header, body;
  Transfer done =
      writeAll(socket.get(), frame(static_cast<uint32_t>(IpcType::subscribe), json(events).dump()),
               deadline);
  if (done == Transfer::done)
    done = readExactly(socket.get(), kHeaderSize, header, deadline, false);
  std::optional<std::pair<uint32_t, uint32_t>> fields;
  if (done == Transfer::done) fields = readHeader(header.data());
  if (fields) done = readExactly(socket.get(), fields->first, body, deadline, true);
  dbus::rememberAnswer(peer, done != Transfer::timedOut && done != Transfer::cut);
  if (done != Transfer::done || !fields ||
      fields->second != static_cast<uint32_t>(IpcType::subscribe))
    return nullptr;
  json reply = json::parse(body, nullptr, false);
  if (!reply.is_object()) return nullptr;
  auto success = reply.find("success");
  if (success == reply.end() || !success->is_boolean() || !success->get<bool>()) return nullptr;
  return std::unique_ptr<IpcSubscription>(
      new IpcSubscription(std::move(socket), std::move(onEvent), std::move(onLost)));
}

IpcSubscription::IpcSubscription(UniqueFd socket, EventHandler onEvent,
                                 std::function<void()> onLost)
    : socket_(std::move(socket)), onEvent_(std::move(onEvent)), onLost_(std::move(onLost)) {
  readSource_ = addReadSource(socket_.get(), [this] {
    std::weak_ptr<bool> alive = alive_;
    readAvailable();
    if (!alive.expired()) dispatchFrames();
  });
}

IpcSubscription::~IpcSubscription() { *alive_ = false; }

void IpcSubscription::handlePending() {
  if (lost_) return;
  std::weak_ptr<bool> alive = alive_;
  readAvailable();
  if (!alive.expired()) dispatchFrames();
}

void IpcSubscription::readAvailable() {
  char chunk[16384];
  for (;;) {
    ssize_t n = ::recv(socket_.get(), chunk, sizeof(chunk), 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // Closed: the events before the end still count.
    std::weak_ptr<bool> alive = alive_;
    dispatchFrames();
    if (!alive.expired()) lose();
    return;
  }
}

void IpcSubscription::dispatchFrames() {
  std::weak_ptr<bool> alive = alive_;
  size_t offset = 0;
  while (!lost_ && buffer_.size() - offset >= kHeaderSize) {
    auto fields = readHeader(buffer_.data() + offset);
    if (!fields) {
      // Out of step with the compositor: nothing more can be read right.
      buffer_.clear();
      lose();
      return;
    }
    if (buffer_.size() - offset - kHeaderSize < fields->first) break;
    nlohmann::json event = nlohmann::json::parse(
        buffer_.begin() + static_cast<std::ptrdiff_t>(offset + kHeaderSize),
        buffer_.begin() + static_cast<std::ptrdiff_t>(offset + kHeaderSize + fields->first),
        nullptr, false);
    offset += kHeaderSize + fields->first;
    if (event.is_discarded() || (fields->second & kIpcEventBit) == 0) continue;
    // The handler may end this subscription: the rest is then nobody's.
    std::string rest = buffer_.substr(offset);
    buffer_ = std::move(rest);
    offset = 0;
    if (onEvent_) onEvent_(static_cast<IpcEvent>(fields->second), event);
    if (alive.expired()) return;
  }
  buffer_.erase(0, offset);
}

void IpcSubscription::lose() {
  if (lost_) return;
  lost_ = true;
  readSource_.reset();
  socket_.reset();
  if (onLost_) onLost_();
}

}  // namespace platform::linux_backend::sway
