// The platform's application services the way an Apple desktop does them,
// over AppKit's application object and windows (app_kit.h).

#include "platform/application.h"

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
  application.activateIgnoringOtherApps(true);

  dispatchAfterMain(seconds, [&application] { application.terminate(); });
  application.run();
  // The timer ends the process; should the loop ever stop first, the process
  // ends here all the same, as it would have after the wait.
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace platform
