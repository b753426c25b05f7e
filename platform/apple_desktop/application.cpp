// The platform's application services the way an Apple desktop does them,
// over AppKit's application object and windows (app_kit.h).

#include "platform/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/apple_desktop/app_kit.h"
#include "platform/main_loop.h"

namespace platform {

namespace {

using apple::Application;

// The focus window's look: borderless to the eye (a transparent title bar
// over a 3-point window), purple, above every ordinary window and on every
// space, never following the user to another one.
constexpr int kFocusWindowLevel = 1000;
constexpr unsigned kFocusWindowCollectionBehavior =
    apple::NSWindowCollectionBehaviorCanJoinAllSpaces | apple::NSWindowCollectionBehaviorStationary;

// How long the desktop gets to make the application active and the window
// key once asked.
constexpr double kActivationSeconds = 0.1;
constexpr const char* kNotKeyMessage = "The input window did not get the keyboard focus.\n";

}  // namespace

void becomeBackgroundProcess() {
  Application::sharedApplication().setActivationPolicy(
      apple::NSApplicationActivationPolicyProhibited);
}

void runApplication() { Application::sharedApplication().run(); }

void showFocusWindow(const FocusWindowPlacement& placement, double seconds) {
  // An accessory application may own the key window without showing up in
  // the Dock or taking the menu bar.
  Application& application = Application::sharedApplication();
  application.setActivationPolicy(apple::NSApplicationActivationPolicyAccessory);
  std::optional<Rect> screen = mainScreenVisibleFrame();
  if (!screen) return;

  std::unique_ptr<apple::Window> window = apple::createWindow(
      placement(*screen), apple::NSWindowStyleMaskTitled, apple::NSBackingStoreBuffered, false);
  if (!window) return;
  window->setOpaque(true);
  window->setBackgroundColor(apple::Color::purple);
  window->setTitlebarAppearsTransparent(true);
  window->setLevel(kFocusWindowLevel);
  window->setCollectionBehavior(kFocusWindowCollectionBehavior);
  window->makeKeyAndOrderFront();
  application.activate();

  // Activation is cooperative from macOS 14 on: a zorvel started from a
  // terminal or an editor is not yielded to, and its window then never takes
  // the keyboard focus. Such a window carries nothing to the application, so
  // that is said once and the process ends, not after the whole wait.
  // A wait no longer than the time given to activation ends the window
  // before the check could tell anything.
  apple::Window* shown = window.get();
  if (seconds > kActivationSeconds) {
    dispatchAfterMain(kActivationSeconds, [&application, shown] {
      if (application.isActive() && shown->isKeyWindow()) return;
      std::fputs(kNotKeyMessage, stderr);
      application.terminate();
    });
  }
  dispatchAfterMain(seconds, [&application] { application.terminate(); });
  application.run();
  // The timer ends the process; should the loop ever stop first, the process
  // ends here all the same, as it would have after the wait.
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace platform
