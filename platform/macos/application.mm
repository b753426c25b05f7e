// The application object, screens, windows and the frontmost application of
// AppKit, which is loaded on the first call (platform/macos/frameworks.h).
// AppKit's classes are found by name; their methods are typed by their
// declarations.

#include "platform/application.h"

#include <cstdio>
#include <cstdlib>

#include "platform/apple_desktop/app_kit.h"
#include "platform/macos/frameworks.h"

namespace platform {

namespace apple {
namespace {

NSApplication* sharedNSApplication() {
  return [macos::desktopClass("NSApplication") sharedApplication];
}

class AppKitWindow : public Window {
 public:
  explicit AppKitWindow(NSWindow* window) : window_(window) {}
  ~AppKitWindow() override { [window_ close]; }

  void setOpaque(bool opaque) override { window_.opaque = opaque; }
  void setBackgroundColor(Color color) override {
    switch (color) {
      case Color::purple:
        window_.backgroundColor = [macos::desktopClass("NSColor") purpleColor];
        break;
    }
  }
  void setTitlebarAppearsTransparent(bool transparent) override {
    window_.titlebarAppearsTransparent = transparent;
  }
  void setLevel(int level) override { window_.level = level; }
  void setCollectionBehavior(unsigned behavior) override { window_.collectionBehavior = behavior; }
  void makeKeyAndOrderFront() override { [window_ makeKeyAndOrderFront:nil]; }
  bool isKeyWindow() const override { return window_.keyWindow; }

 private:
  NSWindow* window_;
};

}  // namespace

Application& Application::sharedApplication() {
  static Application application;
  // The AppKit object exists from the first call on.
  static NSApplication* const appKitApplication = sharedNSApplication();
  (void)appKitApplication;
  return application;
}

void Application::setActivationPolicy(int policy) {
  [sharedNSApplication() setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
}

// Chosen by the running system: `activate` exists from macOS 14 on, where
// `activateIgnoringOtherApps:` is to be deprecated and no longer takes the
// activation from the active application.
void Application::activate() {
  NSApplication* application = sharedNSApplication();
  if (@available(macOS 14.0, *)) {
    [application activate];
  } else {
    [application activateIgnoringOtherApps:YES];
  }
}

bool Application::isActive() const { return sharedNSApplication().active; }

void Application::run() { [sharedNSApplication() run]; }

// terminate: normally ends the process itself; exit() makes sure it never
// returns, as when the application declines to terminate.
void Application::terminate() {
  [sharedNSApplication() terminate:nil];
  std::fflush(stdout);
  std::exit(0);
}

std::unique_ptr<Window> createWindow(Rect contentRect, unsigned styleMask, int backing,
                                     bool defer) {
  Class windowClass = macos::desktopClass("NSWindow");
  if (windowClass == nil) return nullptr;
  NSWindow* window =
      [[windowClass alloc] initWithContentRect:NSMakeRect(contentRect.x, contentRect.y,
                                                          contentRect.width, contentRect.height)
                                     styleMask:static_cast<NSWindowStyleMask>(styleMask)
                                       backing:static_cast<NSBackingStoreType>(backing)
                                         defer:defer];
  if (window == nil) return nullptr;
  // ARC owns the window; AppKit must not release it a second time on close.
  window.releasedWhenClosed = NO;
  return std::make_unique<AppKitWindow>(window);
}

}  // namespace apple

std::optional<Rect> mainScreenVisibleFrame() {
  NSScreen* screen = [macos::desktopClass("NSScreen") mainScreen];
  if (screen == nil) return std::nullopt;
  NSRect frame = screen.visibleFrame;
  return Rect{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
}

std::optional<pid_t> frontmostApplicationPid() {
  NSWorkspace* workspace = [macos::desktopClass("NSWorkspace") sharedWorkspace];
  NSRunningApplication* frontmost = workspace.frontmostApplication;
  if (frontmost == nil) return std::nullopt;
  return frontmost.processIdentifier;
}

}  // namespace platform
