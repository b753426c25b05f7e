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

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// One connection for requests, opened on first use and again after the
// compositor closed it or let a request go unanswered (its late reply would
// otherwise be taken for the next one's).
class IpcRequester {
 public:
  explicit IpcRequester(std::string socketPath) : path_(std::move(socketPath)) {}

  // The reply's JSON; nothing when the compositor is not there, did not
  // answer within the bound or answered something that is not JSON.
  std::optional<nlohmann::json> request(IpcType type, const std::string& payload = "");

  // Whether the last request found no compositor at the socket (no file,
  // or nobody listening): gone, rather than slow.
  bool compositorGone() const { return gone_; }

 private:
  std::string path_;
  UniqueFd socket_;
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
