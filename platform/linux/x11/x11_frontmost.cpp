#include "platform/linux/x11/x11_frontmost.h"

#include <map>
#include <utility>
#include <vector>

namespace platform::x11 {

namespace {

struct Observers {
  std::map<unsigned, std::function<void(std::optional<pid_t>)>> handlers;
  unsigned nextId = 0;
  // What the handlers were last told, so that a connection opened anew
  // reports only a real change.
  std::optional<std::optional<pid_t>> told;
};

// Never destroyed: a registration may be dropped by another static's
// destructor at exit.
Observers& observers() {
  static auto* all = new Observers;
  return *all;
}

void notifyObservers(std::optional<pid_t> pid) {
  if (observers().told == pid) return;
  observers().told = pid;
  // A handler may drop its own or another registration while it runs.
  std::vector<unsigned> ids;
  for (const auto& [id, handler] : observers().handlers) ids.push_back(id);
  for (unsigned id : ids) {
    auto found = observers().handlers.find(id);
    if (found == observers().handlers.end()) continue;
    auto handler = found->second;
    handler(pid);
  }
}

}  // namespace

FrontmostTracker::FrontmostTracker(Reads reads) : reads_(std::move(reads)) {}

void FrontmostTracker::refresh() {
  reads_.activeWindow([this](xcb_window_t window) { activeWindowIs(window); });
}

void FrontmostTracker::activeWindowIs(xcb_window_t window) {
  // The same window id may name another window by now: the server hands
  // out a closed client's ids again. So the process is asked every time.
  if (window == XCB_NONE) return;
  window_ = window;
  reads_.processOf(window, [this, window](std::optional<pid_t> pid) {
    // A later activation may have overtaken this answer.
    if (window == window_) setPid(pid);
  });
}

void FrontmostTracker::setPid(std::optional<pid_t> pid) {
  if (pid == pid_) return;
  pid_ = pid;
  notifyObservers(pid);
}

Registration observeFrontmostChanges(std::function<void(std::optional<pid_t>)> handler) {
  unsigned id = observers().nextId++;
  observers().handlers.emplace(id, std::move(handler));
  return Registration([id] { observers().handlers.erase(id); });
}

}  // namespace platform::x11
