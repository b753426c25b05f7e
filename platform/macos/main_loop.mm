// The main loop is the main thread's run loop serving the main dispatch
// queue: work, timers, descriptor sources and file watches are dispatch
// sources and blocks on that queue. This file needs Foundation's dispatch
// and Core Foundation's run loop only, nothing of AppKit or Carbon.

#include "platform/main_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/macos/apple_frameworks.h"
#include "platform/unique_fd.h"

// Sources and queues are kept in blocks and captured variables that ARC
// manages only when dispatch objects are Objective-C objects; the SDK makes
// them plain C objects when the compiler is given no deployment target, and
// then every source here would be freed or leaked behind ARC's back.
static_assert(OS_OBJECT_USE_OBJC, "dispatch objects must be Objective-C objects under ARC");

namespace platform {
namespace {

dispatch_time_t timeAfter(double seconds) {
  if (!(seconds > 0)) return dispatch_time(DISPATCH_TIME_NOW, 0);
  constexpr double kLongest = 1e9;  // about 31 years: later than any process lives
  double nanoseconds = std::min(seconds, kLongest) * static_cast<double>(NSEC_PER_SEC);
  return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(nanoseconds));
}

// A handler shared between a source's event block and its registration:
// once cancelled it is never called again, even for an event already queued.
struct Handler {
  std::function<void()> call;
  bool cancelled = false;
};

// Each callback drains what it autoreleased: the host runs the bare run loop
// (no application drains a pool per event), and it lives for a whole
// browser session.
void invoke(const std::shared_ptr<Handler>& handler) {
  // Held by a local copy: the callback may drop its own registration.
  std::shared_ptr<Handler> held = handler;
  if (held->cancelled) return;
  std::function<void()> call = held->call;
  @autoreleasepool {
    call();
  }
}

Registration cancelling(dispatch_source_t source, std::shared_ptr<Handler> handler) {
  return Registration([source, handler] {
    handler->cancelled = true;
    dispatch_source_cancel(source);
  });
}

bool stopRequested = false;

}  // namespace

void dispatchAsyncMain(std::function<void()> work) {
  dispatch_async(dispatch_get_main_queue(), ^{
    @autoreleasepool {
      work();
    }
  });
}

namespace {

// Delayed work runs by due time, and work due at the same time in the order
// it was submitted. dispatch_after() alone promises neither: its timers may
// be coalesced within a leeway. So the work waits in one ordered queue
// served by a single timer without leeway.
class DelayedQueue {
 public:
  void add(double seconds, std::function<void()> work) {
    Clock::time_point due = Clock::now();
    if (seconds > 0) {
      due += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(std::min(seconds, kLongestSeconds)));
    }
    pending_.emplace(Key{due, nextSequence_++}, std::move(work));
    arm();
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Key = std::pair<Clock::time_point, uint64_t>;
  static constexpr double kLongestSeconds = 1e9;

  void arm() {
    if (timer_ == nil) {
      timer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
      if (timer_ == nil) return;
      DelayedQueue* self = this;
      dispatch_source_set_event_handler(timer_, ^{
        self->runDue();
      });
      dispatch_source_set_timer(timer_, DISPATCH_TIME_FOREVER, DISPATCH_TIME_FOREVER, 0);
      dispatch_resume(timer_);
    }
    if (pending_.empty()) return;
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(pending_.begin()->first.first -
                                                                     Clock::now());
    int64_t nanoseconds = std::max<int64_t>(wait.count(), 0);
    dispatch_source_set_timer(timer_, dispatch_time(DISPATCH_TIME_NOW, nanoseconds),
                              DISPATCH_TIME_FOREVER, 0);
  }

  void runDue() {
    while (!pending_.empty() && pending_.begin()->first.first <= Clock::now()) {
      std::function<void()> work = std::move(pending_.begin()->second);
      pending_.erase(pending_.begin());
      @autoreleasepool {
        work();
      }
    }
    arm();
  }

  std::map<Key, std::function<void()>> pending_;
  uint64_t nextSequence_ = 0;
  dispatch_source_t timer_ = nil;
};

}  // namespace

void dispatchAfterMain(double seconds, std::function<void()> work) {
  static DelayedQueue* const queue = new DelayedQueue();  // lives as long as the process
  queue->add(seconds, std::move(work));
}

namespace {

// Only descriptors that can wait for readiness: a regular file or a
// directory is always "ready", and a closed descriptor is none.
bool canWatch(int fd) {
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) return false;
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Dispatch must have a source's descriptor open until the source's cancel
// handler has run, while the caller may close its own right after dropping
// the registration. So a source watches a duplicate of the caller's
// descriptor (the same open socket or pipe), which its cancel handler keeps
// alive; it is closed once the last cancel handler holding it is released.
using SharedFd = std::shared_ptr<UniqueFd>;

SharedFd duplicateForWatching(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  return std::make_shared<UniqueFd>(std::move(copy));
}

void keepOpenUntilCancelled(dispatch_source_t source, SharedFd fd) {
  dispatch_source_set_cancel_handler(source, ^{
    (void)fd;
  });
}

}  // namespace

Registration addTimer(double seconds, double repeatSeconds, std::function<void()> handler) {
  dispatch_source_t timer =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
  if (timer == nil) return Registration();
  bool repeats = repeatSeconds > 0;
  uint64_t interval =
      repeats
          ? static_cast<uint64_t>(std::min(repeatSeconds, 1e9) * static_cast<double>(NSEC_PER_SEC))
          : DISPATCH_TIME_FOREVER;
  dispatch_source_set_timer(timer, timeAfter(seconds), interval, NSEC_PER_MSEC);
  auto shared = std::make_shared<Handler>(Handler{std::move(handler)});
  dispatch_source_set_event_handler(timer, ^{
    // A single shot ends itself: its source must not stay armed.
    if (!repeats) dispatch_source_cancel(timer);
    invoke(shared);
  });
  dispatch_resume(timer);
  return cancelling(timer, shared);
}

// One read and one write source on the descriptor, each resumed while the
// interest includes its direction. The event bits come from poll(), which
// tells a hang-up and an error apart from plain readiness.
struct DescriptorSource::Impl {
  Impl(SharedFd watched, unsigned interest, std::function<void(unsigned)> handler)
      : watched(std::move(watched)),
        fd(this->watched->get()),
        interest(interest & (kIoReadable | kIoWritable)),
        handler(std::make_shared<EventHandler>(EventHandler{std::move(handler)})) {}

  ~Impl() {
    handler->cancelled = true;
    // A suspended source is resumed before it goes: dispatch forbids
    // releasing one, and its cancellation completes only once resumed.
    for (Direction* direction : {&reader, &writer}) {
      if (direction->source == nil) continue;
      dispatch_source_cancel(direction->source);
      if (!direction->active) dispatch_resume(direction->source);
    }
  }

  struct EventHandler {
    std::function<void(unsigned)> call;
    bool cancelled = false;
  };
  struct Direction {
    dispatch_source_t source = nil;
    bool active = false;
  };

  bool start() {
    reader.source = createSource(DISPATCH_SOURCE_TYPE_READ);
    writer.source = createSource(DISPATCH_SOURCE_TYPE_WRITE);
    if (reader.source == nil || writer.source == nil) return false;
    apply();
    return true;
  }

  void setInterest(unsigned events) {
    interest = events & (kIoReadable | kIoWritable);
    parked = false;
    apply();
  }

  dispatch_source_t createSource(dispatch_source_type_t type) {
    dispatch_source_t source =
        dispatch_source_create(type, static_cast<uintptr_t>(fd), 0, dispatch_get_main_queue());
    if (source == nil) return nil;
    keepOpenUntilCancelled(source, watched);
    Impl* self = this;
    std::shared_ptr<EventHandler> shared = handler;
    dispatch_source_set_event_handler(source, ^{
      if (shared->cancelled) return;
      @autoreleasepool {
        self->report();
      }
    });
    return source;
  }

  // The read source also stands for hang-ups and errors, so it runs when
  // nothing is of interest, until it reports plain readiness nobody asked
  // for (it would report that again and again).
  void apply() {
    bool wantRead = (interest & kIoReadable) != 0 || ((interest & kIoWritable) == 0 && !parked);
    setActive(reader, wantRead);
    setActive(writer, (interest & kIoWritable) != 0);
  }

  static void setActive(Direction& direction, bool active) {
    if (direction.active == active) return;
    direction.active = active;
    if (active) {
      dispatch_resume(direction.source);
    } else {
      dispatch_suspend(direction.source);
    }
  }

  void report() {
    pollfd entry = {fd, static_cast<short>(POLLIN | POLLOUT), 0};
    if (::poll(&entry, 1, 0) < 0) return;
    unsigned events = 0;
    if ((entry.revents & POLLIN) != 0 && (interest & kIoReadable) != 0) events |= kIoReadable;
    if ((entry.revents & POLLOUT) != 0 && (interest & kIoWritable) != 0) events |= kIoWritable;
    if ((entry.revents & POLLHUP) != 0) events |= kIoHangUp;
    if ((entry.revents & (POLLERR | POLLNVAL)) != 0) events |= kIoError;
    if (events == 0) {
      if (interest == 0) {
        parked = true;
        apply();
      }
      return;
    }
    std::shared_ptr<EventHandler> held = handler;
    std::function<void(unsigned)> call = held->call;
    call(events);
  }

  SharedFd watched;
  int fd;
  unsigned interest;
  bool parked = false;
  std::shared_ptr<EventHandler> handler;
  Direction reader;
  Direction writer;
};

DescriptorSource::DescriptorSource() = default;
DescriptorSource::DescriptorSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DescriptorSource::DescriptorSource(DescriptorSource&&) noexcept = default;
DescriptorSource& DescriptorSource::operator=(DescriptorSource&&) noexcept = default;
DescriptorSource::~DescriptorSource() = default;

void DescriptorSource::setInterest(unsigned events) {
  if (impl_) impl_->setInterest(events);
}

void DescriptorSource::reset() { impl_.reset(); }

DescriptorSource addDescriptorSource(int fd, unsigned interest,
                                     std::function<void(unsigned events)> handler) {
  if (!canWatch(fd)) return DescriptorSource();
  SharedFd watched = duplicateForWatching(fd);
  if (!watched) return DescriptorSource();
  auto impl =
      std::make_unique<DescriptorSource::Impl>(std::move(watched), interest, std::move(handler));
  if (!impl->start()) return DescriptorSource();
  return DescriptorSource(std::move(impl));
}

Registration addReadSource(int fd, std::function<void()> handler) {
  if (!canWatch(fd)) return Registration();
  SharedFd watched = duplicateForWatching(fd);
  if (!watched) return Registration();
  dispatch_source_t source =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(watched->get()), 0,
                             dispatch_get_main_queue());
  if (source == nil) return Registration();
  keepOpenUntilCancelled(source, std::move(watched));
  auto shared = std::make_shared<Handler>(Handler{std::move(handler)});
  dispatch_source_set_event_handler(source, ^{
    invoke(shared);
  });
  dispatch_resume(source);
  return cancelling(source, shared);
}

// The file is opened for event notification only. The descriptor belongs to
// the source and is closed by its cancel handler: closing it earlier could
// hand its number to another file while the source still watches it.
Registration addFileWatch(const std::string& path, unsigned events, std::function<void()> handler) {
  int fd = ::open(path.c_str(), O_EVTONLY | O_CLOEXEC);
  if (fd < 0) return Registration();
  uintptr_t mask = 0;
  if ((events & kVnodeDelete) != 0) mask |= DISPATCH_VNODE_DELETE;
  if ((events & kVnodeWrite) != 0) mask |= DISPATCH_VNODE_WRITE;
  if ((events & kVnodeRename) != 0) mask |= DISPATCH_VNODE_RENAME;
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_VNODE, static_cast<uintptr_t>(fd), mask, dispatch_get_main_queue());
  if (source == nil) {
    ::close(fd);
    return Registration();
  }
  auto shared = std::make_shared<Handler>(Handler{std::move(handler)});
  dispatch_source_set_event_handler(source, ^{
    invoke(shared);
  });
  dispatch_source_set_cancel_handler(source, ^{
    ::close(fd);
  });
  dispatch_resume(source);
  return cancelling(source, shared);
}

// The run loop returns when it has nothing to wait for; a timer that never
// fires keeps it waiting for the main queue, as the application's loop does.
void runMainLoop() {
  static CFRunLoopTimerRef keepAlive = [] {
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1e10, 1e10, 0, 0,
        [](CFRunLoopTimerRef, void*) {}, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, ::kCFRunLoopCommonModes);
    return timer;
  }();
  (void)keepAlive;
  stopRequested = false;
  while (!stopRequested) {
    CFRunLoopRunInMode(::kCFRunLoopDefaultMode, 1e10, false);
  }
}

void stopMainLoop() {
  stopRequested = true;
  CFRunLoopStop(CFRunLoopGetMain());
}

}  // namespace platform
