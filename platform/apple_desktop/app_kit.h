#pragma once
// The application object and windows as AppKit offers them, which the
// backends of an Apple desktop (the stand-in and macOS) provide and
// application.cpp here builds the platform's application services on.
//
// Main thread only. Rectangles as in platform/application.h.

#include <memory>

#include "platform/application.h"

namespace platform::apple {

enum ActivationPolicy : int {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

constexpr unsigned NSWindowStyleMaskTitled = 1;
constexpr int NSBackingStoreBuffered = 2;
constexpr unsigned NSWindowCollectionBehaviorCanJoinAllSpaces = 1;
constexpr unsigned NSWindowCollectionBehaviorStationary = 16;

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
  // Whether keystrokes go to this window.
  virtual bool isKeyWindow() const = 0;
};

class Application {
 public:
  // The process's one application object, created on first use.
  static Application& sharedApplication();

  void setActivationPolicy(int policy);
  // Asks to become the active application: from macOS 14 on with
  // `activate`, which the system grants only when the active application
  // yields (`yieldActivationToApplication:`, which only the active
  // application can call), before 14 with `activateIgnoringOtherApps:`.
  void activate();
  bool isActive() const;
  // Runs the event loop: the main queue and everything registered on it.
  void run();
  // Ends the process.
  [[noreturn]] void terminate();

 private:
  Application() = default;
};

// A window with the given content rectangle, style mask and backing.
std::unique_ptr<Window> createWindow(Rect contentRect, unsigned styleMask, int backing, bool defer);

}  // namespace platform::apple
