#pragma once
// The process's main loop: the main dispatch queue with immediate and delayed
// work, timers, descriptor sources and watches on files. Everything posted
// here runs on the thread that runs the loop, one callback at a time.
//
// Main thread only, except dispatchAsyncMain(): the first call into this
// header must happen on the main thread, before any other thread posts work.

#include <functional>
#include <memory>
#include <string>

namespace platform {

// An owning handle of one registration (a timer, a descriptor source, a file
// watch, an observer). Destroying it unregisters; a callback may destroy its
// own registration, and no callback of it runs afterwards.
class [[nodiscard]] Registration {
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
// It cannot be cancelled: use addTimer() for work that may be called off.
void dispatchAfterMain(double seconds, std::function<void()> work);

// Calls `handler` on the main loop after `seconds`, then every
// `repeatSeconds` when that is positive. Destroying the registration cancels
// it; re-arming is registering anew.
Registration addTimer(double seconds, double repeatSeconds, std::function<void()> handler);

// What a descriptor source waits for and reports.
enum IoEvent : unsigned {
  kIoReadable = 1u << 0,
  kIoWritable = 1u << 1,
  kIoError = 1u << 2,   // reported whatever the interest
  kIoHangUp = 1u << 3,  // reported whatever the interest
};

// A descriptor watched on the main loop, with an interest that can change
// while it is registered. Destroying it (or reset()) unregisters; the
// descriptor itself stays the caller's.
class [[nodiscard]] DescriptorSource {
 public:
  DescriptorSource();
  DescriptorSource(DescriptorSource&&) noexcept;
  DescriptorSource& operator=(DescriptorSource&&) noexcept;
  ~DescriptorSource();

  // Readable and writable bits of IoEvent; 0 waits for errors and hang-ups
  // only.
  void setInterest(unsigned events);
  void reset();
  explicit operator bool() const { return static_cast<bool>(impl_); }

  struct Impl;
  explicit DescriptorSource(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Calls `handler` on the main loop with the IoEvent bits that hold each time
// `fd` becomes ready for `interest`, or has an error or was hung up. One
// source per descriptor at a time: a caller that waits for reading and
// writing separately combines them in the interest. Gives an empty source
// when the descriptor cannot be watched.
DescriptorSource addDescriptorSource(int fd, unsigned interest,
                                     std::function<void(unsigned events)> handler);

// Calls `handler` on the main loop each time `fd` is readable.
Registration addReadSource(int fd, std::function<void()> handler);

// Events of a file watch, as a vnode source names them.
enum VnodeEvent : unsigned {
  kVnodeDelete = 1u << 0,
  kVnodeWrite = 1u << 1,
  kVnodeRename = 1u << 5,
};

// Watches the file at `path` for the given events and calls `handler` on the
// main loop for each. Write means the file's contents were written (a change
// of its times alone is none; a directory is written when an entry is added,
// removed or renamed); a file that was unlinked or replaced by another
// while being watched counts as deleted. Gives an empty registration when the
// file cannot be opened for events.
Registration addFileWatch(const std::string& path, unsigned events, std::function<void()> handler);

// Runs the main loop, like the application's run loop, until stopMainLoop()
// is called: the main queue keeps it alive even when nothing else is
// registered.
void runMainLoop();
void stopMainLoop();

}  // namespace platform
