// The main loop on libuv's default loop. Every handle lives in a heap owner
// that libuv frees only from its close callback, so a callback may drop its
// own registration while it runs.

#include <sys/stat.h>
#include <uv.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/main_loop.h"

namespace platform {

namespace {

uv_loop_t* loop() { return uv_default_loop(); }

uint64_t milliseconds(double seconds) {
  double rounded = std::isfinite(seconds) && seconds > 0 ? std::ceil(seconds * 1000.0) : 0.0;
  return static_cast<uint64_t>(std::min(rounded, 1e15));
}

template <typename Owner>
void closeOwnerHandle(uv_handle_t* handle) {
  auto* owner = static_cast<Owner*>(handle->data);
  if (--owner->openHandles == 0) std::unique_ptr<Owner> owned(owner);
}

// Hands the owner back to libuv, which frees it once its handle has closed.
template <typename Owner>
void closeOwner(Owner* owner, uv_handle_t* handle) {
  if (uv_is_closing(handle)) return;
  handle->data = owner;
  uv_close(handle, closeOwnerHandle<Owner>);
}

void drainMainQueue(uv_async_t* async);

struct MainQueue {
  // The main queue keeps the loop alive, as the application's run loop
  // does: work may come from another thread at any time.
  MainQueue() { uv_async_init(loop(), &async, drainMainQueue); }

  std::mutex mutex;
  std::deque<std::function<void()>> work;
  uv_async_t async{};
};

MainQueue& mainQueue() {
  static MainQueue queue;
  return queue;
}

void drainMainQueue(uv_async_t*) {
  MainQueue& queue = mainQueue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(queue.mutex);
    batch.swap(queue.work);
  }
  for (auto& work : batch) work();
}

struct Timer {
  uv_timer_t timer{};
  // Shared, so that a handler that drops its own registration still runs to
  // its end on a live copy.
  std::shared_ptr<std::function<void()>> handler;
  bool once = false;
  int openHandles = 1;
};

void onTimer(uv_timer_t* handle) {
  auto* owner = static_cast<Timer*>(handle->data);
  auto handler = owner->handler;
  if (owner->once) closeOwner(owner, reinterpret_cast<uv_handle_t*>(handle));
  (*handler)();
}

Timer* startTimer(double seconds, double repeatSeconds, std::function<void()> handler, bool once) {
  mainQueue();
  auto timer = std::make_unique<Timer>();
  timer->handler = std::make_shared<std::function<void()>>(std::move(handler));
  timer->once = once;
  uv_timer_init(loop(), &timer->timer);
  timer->timer.data = timer.get();
  uv_update_time(loop());
  uint64_t repeat = repeatSeconds > 0 ? std::max<uint64_t>(milliseconds(repeatSeconds), 1) : 0;
  // The loop's clock counts whole milliseconds, cut down: a timer due a
  // millisecond later than asked is never due before its time.
  uint64_t due = seconds > 0 ? milliseconds(seconds) + 1 : 0;
  uv_timer_start(&timer->timer, onTimer, due, repeat);
  return timer.release();
}

}  // namespace

// ---- descriptor sources ----

struct DescriptorSource::Impl {
  uv_poll_t poll{};
  std::shared_ptr<std::function<void(unsigned)>> handler;
  int openHandles = 1;
};

namespace {

int uvEventsFor(unsigned interest) {
  int events = UV_DISCONNECT;
  if (interest & kIoReadable) events |= UV_READABLE;
  if (interest & kIoWritable) events |= UV_WRITABLE;
  return events;
}

void onPoll(uv_poll_t* poll, int status, int uvEvents) {
  auto* impl = static_cast<DescriptorSource::Impl*>(poll->data);
  unsigned events = 0;
  if (status < 0) {
    // An error stays until the owner acts on it: report it once and stop.
    events = kIoError;
    uv_poll_stop(poll);
  } else {
    if (uvEvents & UV_READABLE) events |= kIoReadable;
    if (uvEvents & UV_WRITABLE) events |= kIoWritable;
    if (uvEvents & UV_DISCONNECT) events |= kIoHangUp;
  }
  auto handler = impl->handler;
  (*handler)(events);
}

void closeDescriptorSource(std::unique_ptr<DescriptorSource::Impl>& impl) {
  if (!impl) return;
  DescriptorSource::Impl* owner = impl.release();
  closeOwner(owner, reinterpret_cast<uv_handle_t*>(&owner->poll));
}

}  // namespace

DescriptorSource::DescriptorSource() = default;

DescriptorSource::DescriptorSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DescriptorSource::DescriptorSource(DescriptorSource&& other) noexcept
    : impl_(std::move(other.impl_)) {}

DescriptorSource& DescriptorSource::operator=(DescriptorSource&& other) noexcept {
  if (this != &other) {
    reset();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

DescriptorSource::~DescriptorSource() { reset(); }

void DescriptorSource::setInterest(unsigned events) {
  if (impl_) uv_poll_start(&impl_->poll, uvEventsFor(events), onPoll);
}

void DescriptorSource::reset() { closeDescriptorSource(impl_); }

namespace {

// A regular file or a directory is always ready, so a source on one would
// call for ever: epoll refuses them, a Mac's kernel queue would not.
bool canWatch(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace

DescriptorSource addDescriptorSource(int fd, unsigned interest,
                                     std::function<void(unsigned events)> handler) {
  mainQueue();
  if (!canWatch(fd)) return {};
  auto impl = std::make_unique<DescriptorSource::Impl>();
  if (uv_poll_init(loop(), &impl->poll, fd) != 0) return {};
  impl->handler = std::make_shared<std::function<void(unsigned)>>(std::move(handler));
  impl->poll.data = impl.get();
  if (uv_poll_start(&impl->poll, uvEventsFor(interest), onPoll) != 0) {
    closeDescriptorSource(impl);
    return {};
  }
  return DescriptorSource(std::move(impl));
}

Registration addReadSource(int fd, std::function<void()> handler) {
  auto source = std::make_shared<DescriptorSource>(
      addDescriptorSource(fd, kIoReadable, [handler = std::move(handler)](unsigned events) {
        if (events & kIoReadable) handler();
      }));
  if (!*source) return {};
  return Registration([source] { source->reset(); });
}

// ---- timers ----

void dispatchAsyncMain(std::function<void()> work) {
  MainQueue& queue = mainQueue();
  {
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.work.push_back(std::move(work));
  }
  uv_async_send(&queue.async);
}

void dispatchAfterMain(double seconds, std::function<void()> work) {
  startTimer(seconds, 0, std::move(work), true);
}

Registration addTimer(double seconds, double repeatSeconds, std::function<void()> handler) {
  Timer* timer = startTimer(seconds, repeatSeconds, std::move(handler), false);
  return Registration(
      [timer] { closeOwner(timer, reinterpret_cast<uv_handle_t*>(&timer->timer)); });
}

void runMainLoop() {
  mainQueue();
  uv_run(loop(), UV_RUN_DEFAULT);
}

void stopMainLoop() {
  mainQueue();
  uv_stop(loop());
}

}  // namespace platform
