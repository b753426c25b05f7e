#pragma once
// i3's IPC as sway (and other compositors that speak it) serves it: a Unix
// stream socket ($SWAYSOCK) carrying frames of "i3-ipc", a 32-bit length
// and a 32-bit type in the host's byte order, then that many bytes of JSON.
// A request is answered on its own connection with a reply of the same
// type; a connection that subscribed gets events, whose type has the high
// bit set, and nothing else unasked.
//
// The socket is in the user's own runtime folder (mode 0700): only the
// user's processes can connect, and the compositor checks no client, so
// whatever is read from it is the compositor's.
//
// Every request is bounded as the D-Bus calls are (kCallTimeoutMs, then
// kUnansweredCallTimeoutMs and kUnansweredQuietMs for a compositor that let
// one go unanswered), connecting included: a stopped compositor never holds
// the resident server past its clients' second.
//
// Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/unique_fd.h"

namespace platform::linux_backend::sway {

enum class IpcType : uint32_t {
  runCommand = 0,
  subscribe = 2,
  getTree = 4,
  getInputs = 100,
};

// Event types, the high bit of a frame's type set.
inline constexpr uint32_t kIpcEventBit = 0x80000000u;
enum class IpcEvent : uint32_t {
  workspace = kIpcEventBit | 0,
  window = kIpcEventBit | 3,
  input = kIpcEventBit | 21,
};

// The compositor's socket: $SWAYSOCK; empty when the session has none.
std::string compositorSocketPath();

// The text `object` holds under `key`; "" when it is no object or holds none.
std::string textOf(const nlohmann::json& object, const char* key);

// One connection for requests, opened on first use and again after the
// compositor closed it. A request it let go unanswered stays on the
// connection, and its late reply is passed over when it comes.
class IpcRequester {
 public:
  explicit IpcRequester(std::string socketPath) : path_(std::move(socketPath)) {}

  // Whether a request that is not asked, within the quiet time after one
  // went unanswered, is sent all the same (a switch: the user's last word
  // must not be lost to a compositor that goes on later).
  enum class Delivery { whenAnswering, evenUnanswered };

  // The reply's JSON; nothing when the compositor is not there, did not
  // answer within the bound or answered something that is not JSON.
  std::optional<nlohmann::json> request(IpcType type, const std::string& payload = "",
                                        Delivery delivery = Delivery::whenAnswering);

  // Whether the last request found no compositor at the socket (no file,
  // or nobody listening): gone, rather than slow.
  bool compositorGone() const { return gone_; }

 private:
  enum class Exchange { answered, unanswered, unsent, closed, cut };
  // A stopped compositor's unread requests: past this many the connection
  // is given up, and a new one made when it is next used.
  static constexpr uint32_t kMaxOwedReplies = 32;

  Exchange exchange(uint32_t type, const std::string& payload,
                    std::chrono::steady_clock::time_point deadline, bool awaitReply,
                    nlohmann::json& reply);
  void drop() {
    socket_.reset();
    owed_ = 0;
  }

  std::string path_;
  UniqueFd socket_;
  // Replies the compositor still owes on this connection, ours included.
  uint32_t owed_ = 0;
  bool gone_ = false;
};

// A subscription on a connection of its own: each event reaches `onEvent`
// on the main loop, and `onLost` runs once when the compositor closes the
// connection (it exited or restarted).
class IpcSubscription {
 public:
  using EventHandler = std::function<void(IpcEvent, const nlohmann::json&)>;

  // Subscribes to `events` (i3's names: "window", "workspace", "input");
  // null when the compositor did not answer or refused.
  static std::unique_ptr<IpcSubscription> open(const std::string& socketPath,
                                               const std::vector<std::string>& events,
                                               EventHandler onEvent, std::function<void()> onLost);
  ~IpcSubscription();
  IpcSubscription(const IpcSubscription&) = delete;
  IpcSubscription& operator=(const IpcSubscription&) = delete;

  // Handles every event that waits on the socket now, without waiting for
  // more: what the compositor sent before an answer is known when the
  // answer is given.
  void handlePending();

  bool lost() const { return lost_; }

 private:
  IpcSubscription(UniqueFd socket, EventHandler onEvent, std::function<void()> onLost);
  void readAvailable();
  void dispatchFrames();
  void lose();

  UniqueFd socket_;
  EventHandler onEvent_;
  std::function<void()> onLost_;
  std::string buffer_;
  Registration readSource_;
  bool lost_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::linux_backend::sway
