#pragma once
// The process's main loop: the main dispatch queue with immediate and delayed
// work, read sources on descriptors and watches on files. Everything posted
// here runs on the thread that runs the loop, one callback at a time.
//
// The first call into this header must happen on the main thread, before any
// other thread posts work.

#include <functional>
#include <memory>
#include <string>

namespace platform {

// An owning handle of one registration (a read source, a file watch, an
// observer). Destroying it unregisters; a callback may destroy its own
// registration.
class Registration {
 public:
  Registration() = default;
  explicit Registration(std::function<void()> cancel);
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

  void reset();
  explicit operator bool() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// Submits work to the main queue. Safe from any thread.
void dispatchAsyncMain(std::function<void()> work);

// Submits work to the main queue, due after `seconds` on a monotonic clock.
// Main thread only.
void dispatchAfterMain(double seconds, std::function<void()> work);

// Calls `handler` on the main loop each time `fd` is readable.
Registration addReadSource(int fd, std::function<void()> handler);

// Events of a file watch, as a vnode source names them.
enum VnodeEvent : unsigned {
  kVnodeDelete = 1u << 0,
  kVnodeWrite = 1u << 1,
  kVnodeRename = 1u << 5,
};

// Watches the file at `path` for the given events and calls `handler` on the
// main loop for each. A file that was unlinked or replaced by another while
// being watched counts as deleted. Gives an empty registration when the file
// cannot be opened for events.
Registration addFileWatch(const std::string& path, unsigned events,
                          std::function<void()> handler);

// Runs the main loop, like the application's run loop, until stopMainLoop()
// is called: the main queue keeps it alive even when nothing else is
// registered.
void runMainLoop();
void stopMainLoop();

}  // namespace platform
