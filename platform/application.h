#pragma once
// The application object, the main screen, windows and the frontmost
// application, as the desktop's application framework offers them.
//
// Main thread only. Rectangles are in screen points with the origin at the
// bottom-left corner of the main screen and y growing upwards.

#include <memory>
#include <optional>
#include <sys/types.h>

namespace platform {

enum ActivationPolicy : int {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

enum class Color { purple };

class Window {
 public:
  virtual ~Window() = default;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setBackgroundColor(Color color) = 0;
  virtual void setTitlebarAppearsTransparent(bool transparent) = 0;
  virtual void setLevel(int level) = 0;
  virtual void setCollectionBehavior(unsigned behavior) = 0;
  virtual void makeKeyAndOrderFront() = 0;
};

class Application {
 public:
  // The process's one application object, created on first use.
  static Application& sharedApplication();

  void setActivationPolicy(int policy);
  void activateIgnoringOtherApps(bool flag);
  // Runs the event loop: the main queue and everything registered on it.
  void run();
  // Ends the process.
  [[noreturn]] void terminate();

 private:
  Application() = default;
};

// The visible frame of the main screen; nothing when there is no screen.
std::optional<Rect> mainScreenVisibleFrame();

// A window with the given content rectangle, style mask and backing.
std::unique_ptr<Window> createWindow(Rect contentRect, unsigned styleMask, int backing,
                                     bool defer);

// The process id of the frontmost application; nothing when none is.
std::optional<pid_t> frontmostApplicationPid();

}  // namespace platform
