// The stand-in's application object and windows, which journal what they are
// asked to do, and its main screen and frontmost application.

#include "platform/application.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/apple_desktop/app_kit.h"
#include "platform/main_loop.h"
#include "platform/sim/desktop_state.h"
#include "platform/sim/journal.h"

namespace platform {

namespace apple {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Declared ahead because shownWindows() needs the name before the class body, and the class's
// methods in turn call shownWindows().
class SimWindow;

// Whether the desktop made this process the active application.
bool applicationIsActive = false;

// The windows on screen, for terminate() to close.
std::vector<SimWindow*>& shownWindows() {
  // The pointers do not own their windows. close() takes a window out again and the destructor
  // calls close(), so no pointer outlives its window.
  static std::vector<SimWindow*> windows;
  return windows;
}

class SimWindow : public Window {
 public:
  SimWindow(Rect contentRect, unsigned styleMask, int backing, bool defer)
      : rect_(contentRect), styleMask_(styleMask), backing_(backing), defer_(defer) {}
  ~SimWindow() override { close(); }

  void setOpaque(bool opaque) override { opaque_ = opaque; }
  void setBackgroundColor(Color color) override { backgroundColor_ = color; }
  void setTitlebarAppearsTransparent(bool transparent) override {
    titlebarAppearsTransparent_ = transparent;
  }
  void setLevel(int level) override { level_ = level; }
  void setCollectionBehavior(unsigned behavior) override { collectionBehavior_ = behavior; }
  // An inactive application's window is never key.
  bool isKeyWindow() const override { return shownAt_.has_value() && applicationIsActive; }

  // A second call journals the window again and restarts its clock, but adds no second pointer to
  // shownWindows().
  void makeKeyAndOrderFront() override {
    sim::journalCall("windowShown", describe());
    if (!shownAt_) shownWindows().push_back(this);
    shownAt_ = Clock::now();
  }

  void close() {
    // Does nothing for a window that is not on screen, so closing one and then destroying it
    // journals a single windowClosed.
    if (!shownAt_) return;
    // Counted from the latest makeKeyAndOrderFront() and cut to whole milliseconds: 50.9 ms is
    // journalled as 50.
    auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *shownAt_);
    sim::journalCall("windowClosed", {{"shownMs", shown.count()}});
    shownAt_.reset();
    auto& windows = shownWindows();
    std::erase(windows, this);
  }

 private:
  // The colour is journalled only as set or unset: any colour gives "purple", none gives null.
  json describe() const {
    return {{"rect", {rect_.x, rect_.y, rect_.width, rect_.height}},
            {"styleMask", styleMask_},
            {"backing", backing_},
            {"defer", defer_},
            {"opaque", opaque_},
            {"backgroundColor", backgroundColor_ ? json("purple") : json(nullptr)},
            {"titlebarAppearsTransparent", titlebarAppearsTransparent_},
            {"level", level_},
            {"collectionBehavior", collectionBehavior_}};
  }

  Rect rect_;
  unsigned styleMask_;
  int backing_;
  bool defer_;
  bool opaque_ = false;
  std::optional<Color> backgroundColor_;
  bool titlebarAppearsTransparent_ = false;
  int level_ = 0;
  unsigned collectionBehavior_ = 0;
  std::optional<Clock::time_point> shownAt_;
};

}  // namespace

Application& Application::sharedApplication() {
  static Application application;
  return application;
}

void Application::setActivationPolicy(int policy) {
  sim::journalCall("setActivationPolicy", {{"policy", policy}});
}

void Application::activate() {
  // Each call replaces the flag, so a refusal also takes back activity granted earlier.
  // isKeyWindow() follows this flag.
  applicationIsActive = sim::readState()->state.activation != sim::Activation::cooperative;
  sim::journalCall("activate", {{"granted", applicationIsActive}});
}

bool Application::isActive() const { return applicationIsActive; }

void Application::run() { runMainLoop(); }

// close() erases the window from the list, so each round shortens it by one and the loop ends. The
// windows are closed here because std::exit() does not destroy the callers' local objects, and so
// that each windowClosed is journalled before terminate.
void Application::terminate() {
  while (!shownWindows().empty()) static_cast<SimWindow*>(shownWindows().back())->close();
  sim::journalCall("terminate");
  std::fflush(stdout);
  std::exit(0);
}

std::unique_ptr<Window> createWindow(Rect contentRect, unsigned styleMask, int backing,
                                     bool defer) {
  return std::make_unique<SimWindow>(contentRect, styleMask, backing, defer);
}

}  // namespace apple

// Asks the desktop state on every call, so a change made by another process shows at once; empty
// when the state has no screen.
std::optional<Rect> mainScreenVisibleFrame() { return sim::readState()->state.mainScreen; }

std::optional<pid_t> frontmostApplicationPid() { return sim::readState()->state.frontmostPid; }

}  // namespace platform
