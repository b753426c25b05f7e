// The main loop on libuv's default loop. Every handle lives in a heap owner
// that libuv frees only from its close callback, so a callback may drop its
// own registration while it runs.

#include "platform/main_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <uv.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sim/directory_watch.h"
#include "platform/unique_fd.h"

namespace platform {

Registration::Registration(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

Registration::Registration(Registration&& other) noexcept : cancel_(std::move(other.cancel_)) {
  // A moved-from std::function may still hold a target, so it is nulled here; otherwise both
  // objects would cancel the same registration.
  other.cancel_ = nullptr;
}

// Cancels the registration held so far before taking over the other one; assigning to itself must
// not cancel anything.
Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

Registration::~Registration() { reset(); }

void Registration::reset() {
  if (!cancel_) return;
  // Moved out and nulled before the call, so a cancel that leads back here finds nothing left to
  // do and runs at most once.
  auto cancel = std::move(cancel_);
  cancel_ = nullptr;
  cancel();
}

namespace {

uv_loop_t* loop() { return uv_default_loop(); }

// Hands an owner to libuv: it is freed once every handle in it has closed.
template <typename Owner>
Owner* adopt(std::unique_ptr<Owner> owner) {
  return owner.release();
}

template <typename Owner>
void closeOwnerHandle(uv_handle_t* handle) {
  auto* owner = static_cast<Owner*>(handle->data);
  if (--owner->openHandles == 0) std::unique_ptr<Owner> owned(owner);
}

template <typename Owner>
void closeOwner(Owner* owner, std::initializer_list<uv_handle_t*> handles) {
  for (uv_handle_t* handle : handles) {
    // libuv does not allow closing a handle twice. The list must name every handle counted in
    // openHandles, or the count never reaches zero and the owner is never freed.
    if (uv_is_closing(handle)) continue;
    handle->data = owner;
    uv_close(handle, closeOwnerHandle<Owner>);
  }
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

// Built on first use. The functions below that touch the loop call this first, so the async handle
// is registered before the loop runs.
MainQueue& mainQueue() {
  static MainQueue queue;
  return queue;
}

void drainMainQueue(uv_async_t*) {
  MainQueue& queue = mainQueue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(queue.mutex);
    // Several uv_async_send calls may end in one callback, so the whole queue is taken at once.
    // The work runs after the lock is released, so it may dispatch more work, which lands in the
    // emptied queue for a later drain.
    batch.swap(queue.work);
  }
  for (auto& work : batch) work();
}

struct DelayedWork {
  uv_timer_t timer{};
  std::function<void()> work;
  int openHandles = 1;
};

struct ReadSource {
  uv_poll_t poll{};
  std::function<void()> handler;
  int openHandles = 1;
};

struct FileWatch {
  uv_fs_event_t event{};
  UniqueFd fd;
  unsigned events = 0;
  std::function<void()> handler;
  struct stat last {};
  int openHandles = 1;
};

// Compares the file behind the held descriptor with its last known status. The descriptor stays on
// the same file after its path is renamed or replaced: when another file is renamed over it, the
// link count falls from 1 to 0 and this gives kVnodeDelete. A deletion hides a rename in the same
// event, but a write can be reported along with either.
unsigned fileWatchEvents(FileWatch& watch, int uvEvents) {
  struct stat now {};
  if (::fstat(watch.fd.get(), &now) != 0) return 0;
  unsigned fired = 0;
  // Each unlink of the file counts, as a vnode source reports it, also when
  // the file keeps another name: replaced at its path, it is gone for us.
  if (now.st_nlink < watch.last.st_nlink) {
    fired |= kVnodeDelete;
  } else if (uvEvents & UV_RENAME) {
    fired |= kVnodeRename;
  }
  if (now.st_size != watch.last.st_size || now.st_mtim.tv_sec != watch.last.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != watch.last.st_mtim.tv_nsec)
    fired |= kVnodeWrite;
  // Stored even when the caller did not ask for these events, so the next comparison starts from
  // here.
  watch.last = now;
  return fired;
}

void onFileEvent(uv_fs_event_t* handle, const char*, int uvEvents, int status) {
  auto* watch = static_cast<FileWatch*>(handle->data);
  if (status < 0) return;
  if (fileWatchEvents(*watch, uvEvents) & watch->events) watch->handler();
}

struct DirectoryWatch {
  uv_fs_event_t event{};
  uv_timer_t batch{};
  std::string fileName;
  std::function<void()> handler;
  bool pending = false;
  // One for the event handle and one for the timer; both are closed together.
  int openHandles = 2;
};

void onDirectoryBatchEnd(uv_timer_t* timer) {
  auto* watch = static_cast<DirectoryWatch*>(timer->data);
  // Cleared before the handler runs, so an event that comes after this batch starts the timer
  // again.
  watch->pending = false;
  watch->handler();
}

void onDirectoryEvent(uv_fs_event_t* handle, const char* fileName, int, int status) {
  auto* watch = static_cast<DirectoryWatch*>(handle->data);
  if (status < 0 || fileName == nullptr || watch->fileName != fileName || watch->pending) return;
  // A zero timer runs after every event of this read: one call per batch.
  watch->pending = true;
  uv_timer_start(&watch->batch, onDirectoryBatchEnd, 0, 0);
}

}  // namespace

void dispatchAsyncMain(std::function<void()> work) {
  MainQueue& queue = mainQueue();
  {
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.work.push_back(std::move(work));
  }
  // Sent after the push, so the drain it wakes finds the work. uv_async_send is the libuv call
  // that other threads may make.
  uv_async_send(&queue.async);
}

void dispatchAfterMain(double seconds, std::function<void()> work) {
  mainQueue();
  auto owned = std::make_unique<DelayedWork>();
  owned->work = std::move(work);
  DelayedWork* delayed = adopt(std::move(owned));
  uv_timer_init(loop(), &delayed->timer);
  delayed->timer.data = delayed;
  // A timer counts from the loop's cached time, which is old after a long callback; without the
  // update the work could run too early.
  uv_update_time(loop());
  // Rounds up so as not to fire early: 0.0015 seconds becomes 2 ms. Negative, NaN and infinite
  // delays become 0, and the cap of 1e15 below keeps the cast in range.
  double milliseconds = std::isfinite(seconds) && seconds > 0 ? std::ceil(seconds * 1000.0) : 0.0;
  uv_timer_start(
      &delayed->timer,
      [](uv_timer_t* timer) {
        auto* owner = static_cast<DelayedWork*>(timer->data);
        // Closing first is fine because the owner is freed in a later close callback, so its work
        // still exists for the call below.
        closeOwner(owner, {reinterpret_cast<uv_handle_t*>(timer)});
        owner->work();
      },
      static_cast<uint64_t>(std::min(milliseconds, 1e15)), 0);
}

// The descriptor stays the caller's: it must remain open until the returned registration is reset.
// An empty registration means that polling could not be set up.
Registration addReadSource(int fd, std::function<void()> handler) {
  mainQueue();
  auto owned = std::make_unique<ReadSource>();
  if (uv_poll_init(loop(), &owned->poll, fd) != 0) return {};
  owned->handler = std::move(handler);
  ReadSource* source = adopt(std::move(owned));
  source->poll.data = source;
  uv_poll_start(&source->poll, UV_READABLE, [](uv_poll_t* poll, int status, int events) {
    auto* owner = static_cast<ReadSource*>(poll->data);
    if (status < 0) {
      // Without the stop, a lasting error could be reported again and again.
      uv_poll_stop(poll);
      return;
    }
    if (events & UV_READABLE) owner->handler();
  });
  return Registration([source] {
    closeOwner(source, {reinterpret_cast<uv_handle_t*>(&source->poll)});
  });
}

Registration addFileWatch(const std::string& path, unsigned events,
                          std::function<void()> handler) {
  mainQueue();
  // O_PATH needs no read permission on the file and is enough for fstat.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return {};
  auto owned = std::make_unique<FileWatch>();
  if (::fstat(fd.get(), &owned->last) != 0) return {};
  owned->fd = std::move(fd);
  owned->events = events;
  owned->handler = std::move(handler);
  if (uv_fs_event_init(loop(), &owned->event) != 0) return {};
  FileWatch* watch = adopt(std::move(owned));
  watch->event.data = watch;
  auto cancel = [watch] { closeOwner(watch, {reinterpret_cast<uv_handle_t*>(&watch->event)}); };
  if (uv_fs_event_start(&watch->event, onFileEvent, path.c_str(), 0) != 0) {
    // The handle is already known to the loop, so the owner has to go through uv_close and cannot
    // simply be deleted.
    cancel();
    return {};
  }
  return Registration(cancel);
}

void runMainLoop() {
  mainQueue();
  uv_run(loop(), UV_RUN_DEFAULT);
}

void stopMainLoop() {
  mainQueue();
  // Only sets a flag that uv_run looks at between iterations, so callbacks already due may still
  // run.
  uv_stop(loop());
}

namespace sim {

// Watches the directory rather than the file, so the file may be created or replaced later and
// still be noticed.
Registration watchFileInDirectory(const std::string& directory, const std::string& fileName,
                                  std::function<void()> handler) {
  mainQueue();
  auto owned = std::make_unique<DirectoryWatch>();
  owned->fileName = fileName;
  owned->handler = std::move(handler);
  DirectoryWatch* watch = adopt(std::move(owned));
  uv_fs_event_init(loop(), &watch->event);
  uv_timer_init(loop(), &watch->batch);
  watch->event.data = watch;
  watch->batch.data = watch;
  auto cancel = [watch] {
    closeOwner(watch, {reinterpret_cast<uv_handle_t*>(&watch->event),
                       reinterpret_cast<uv_handle_t*>(&watch->batch)});
  };
  if (uv_fs_event_start(&watch->event, onDirectoryEvent, directory.c_str(), 0) != 0) {
    cancel();
    return {};
  }
  return Registration(cancel);
}

}  // namespace sim

}  // namespace platform
