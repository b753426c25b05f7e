#pragma once
// The process's connection to the X server that DISPLAY names: opened on
// first use, watched on the main loop, dropped when the server closes it and
// opened anew on the next use. Every wait for the server is bounded, so a
// stuck server costs a caller a fraction of a second, never the main loop.
//
// Main thread only.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/x11/x11_frontmost.h"
#include "platform/main_loop.h"

namespace platform::x11 {

// How long one exchange with the server may take before the caller goes on
// without its answer.
inline constexpr std::chrono::milliseconds kReplyTimeout{300};

enum class Atom : size_t {
  netActiveWindow,
  netWmPid,
  netWorkarea,
  netCurrentDesktop,
  netWmState,
  netWmStateAbove,
  netWmDesktop,
  motifWmHints,
  count,
};

struct FreeDeleter {
  void operator()(void* pointer) const;
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

class Connection {
 public:
  // The open connection, opened when there is none yet; nothing when DISPLAY
  // is unset or the server cannot be reached in time.
  static std::shared_ptr<Connection> current();

  Connection(xcb_connection_t* connection, int screenNumber);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_atom_t atom(Atom which) const { return atoms_[static_cast<size_t>(which)]; }
  // True once the server closed the connection or it broke otherwise.
  bool broken() const;

  // Calls `handle` on the main thread with the reply to the request with
  // `sequence` once it has come (nullptr when the request failed or the
  // connection broke). Requests are answered in the order they were sent.
  void whenAnswered(unsigned sequence, std::function<void(ReplyPtr<void>)> handle);
  // Waits for the reply to the request with `sequence`, handling the
  // server's other events and replies meanwhile; nullptr when it failed or
  // did not come in time.
  template <typename Reply>
  ReplyPtr<Reply> await(unsigned sequence) {
    return ReplyPtr<Reply>(static_cast<Reply*>(awaitAny(sequence).release()));
  }
  // Reads a property of 32-bit values (at most `count` of them), waiting as
  // await() does; nothing when the window does not have it.
  std::optional<std::vector<uint32_t>> readCardinals(xcb_window_t window, xcb_atom_t property,
                                                     xcb_atom_t type, uint32_t count);
  // Sends what is queued, then handles everything the server has sent.
  void flush();

  // The frontmost application's process id as of this call.
  std::optional<pid_t> frontmostPid();

 private:
  struct Pending {
    unsigned sequence;
    std::function<void(ReplyPtr<void>)> handle;
  };

  bool start();
  ReplyPtr<void> awaitAny(unsigned sequence);
  // Waits until `done` holds or the server has been silent for too long;
  // false when it did not come to hold.
  bool waitUntil(const std::function<bool()>& done);
  void pump();
  bool answerReplies();
  void handleEvent(const xcb_generic_event_t& event);

  xcb_connection_t* connection_;
  const xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_atom_t> atoms_;
  std::deque<Pending> pending_;
  bool unresponsive_ = false;
  // Optional because a default-constructed DescriptorSource needs its
  // implementation's definition.
  std::optional<DescriptorSource> source_;
  FrontmostTracker frontmost_;
};

}  // namespace platform::x11
