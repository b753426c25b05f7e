#pragma once
// The input-method framework of the user's session (GNOME Shell through the
// project's extension, Fcitx5, IBus, or Plasma's or sway's own keyboard
// layouts), found
// at run time. The text input services, the focused-input-context switch and
// the source naming of the linux backend all go through this one interface,
// so nothing above it knows which framework answered.
//
// Main thread only.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/main_loop.h"

namespace platform::linux_backend {

enum class FrameworkKind { ibus, fcitx5, gnomeShell, plasma, sway };

// One input method or keyboard layout as the framework describes it.
struct InputMethod {
  std::string name;      // the framework's identifier: "hangul", "xkb:us::eng", "keyboard-us"
  std::string language;  // as the framework gives it: "ko", "en", "zh_CN"; "" when it has none
  bool isKeyboardLayout = false;
  std::string displayName;  // what the framework shows the user: "Korean", "English (US)"
};

enum class FrameworkChange { currentInputMethod, enabledInputMethods };

class InputMethodFramework {
 public:
  virtual ~InputMethodFramework() = default;

  virtual FrameworkKind kind() const = 0;

  // False once the framework's daemon has gone away (its connection was
  // lost); the session then looks for a framework anew.
  virtual bool isAlive() const = 0;

  // The user's enabled input methods in the user's order; nothing when the
  // daemon did not answer.
  virtual std::optional<std::vector<InputMethod>> enabledInputMethods() = 0;

  // Every input method the framework has installed; nothing when the daemon
  // did not answer.
  virtual std::optional<std::vector<InputMethod>> installedInputMethods() = 0;

  // The current input method, described; nothing when the framework has
  // none or did not answer. Called for every query of a resident server, so
  // one round trip where the framework allows it.
  virtual std::optional<InputMethod> currentInputMethod() = 0;

  // Makes `name` current for the focused input context (or the whole
  // framework when nothing is focused). True only when the framework
  // reports that it took effect, or, where it answers a request before it
  // has carried it out (GNOME Shell), that it has the request and no later
  // one ended the switch elsewhere within the switch's bound.
  virtual bool selectInputMethod(const std::string& name) = 0;

  // The process id of the focused window, for a framework that knows it
  // (the shell knows it on Wayland too): 0 when no window has the focus,
  // nothing when this framework does not know or did not answer.
  virtual std::optional<pid_t> focusedApplicationPid() { return std::nullopt; }

  // What the user could do so that this framework tells of its changes
  // instead of being polled; empty when there is nothing to do.
  virtual std::string advice() { return {}; }

  // Calls `handler` on the main loop for each change made by anyone (the
  // user through any client, this process, another process) while the
  // registration is held; losing the daemon counts as a change of both.
  // A framework that has to poll polls only while somebody observes.
  virtual Registration observe(std::function<void(FrameworkChange)> handler) = 0;
};

// The observers of a framework (or of the session), by registration. The
// first registration calls `onFirst` (subscribe, start polling), the end of
// the last calls `onLast`. A handler may drop its own registration or
// another's, or the last one, which may end the owner of the set itself:
// then nobody else is called.
class FrameworkObserverSet {
 public:
  FrameworkObserverSet(std::function<void()> onFirst, std::function<void()> onLast)
      : onFirst_(std::move(onFirst)), onLast_(std::move(onLast)) {}
  ~FrameworkObserverSet() { *alive_ = false; }
  FrameworkObserverSet(const FrameworkObserverSet&) = delete;
  FrameworkObserverSet& operator=(const FrameworkObserverSet&) = delete;

  Registration add(std::function<void(FrameworkChange)> handler);
  bool empty() const { return observers_.empty(); }
  void notify(FrameworkChange change);
  // Both changes: what a lost daemon means to its observers.
  void notifyBoth();

 private:
  std::map<uint64_t, std::function<void(FrameworkChange)>> observers_;
  uint64_t nextId_ = 1;
  std::function<void()> onFirst_;
  std::function<void()> onLast_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace dbus {
class Connection;
}

// Each framework's own file defines its opener; null when its daemon does
// not answer. Discovery asks the session bus whether the shell extension's
// name has an owner, then whether org.fcitx.Fcitx5 has one (Fcitx5 also
// answers under IBus's session-bus name), and opens the first found on that
// same connection; otherwise it opens IBus on IBus's own bus. On GNOME
// without the extension that is the shell's IBus: its engines, not its
// keyboard layouts. Where none of them runs, Plasma's keyboard layouts
// (org.kde.keyboard on the session bus) are the sources: a Plasma user with
// an input method has it as the framework, and its own layouts with it.
std::unique_ptr<InputMethodFramework> openGnomeShellFramework(
    std::unique_ptr<dbus::Connection> sessionBus);
std::unique_ptr<InputMethodFramework> openFcitx5Framework(
    std::unique_ptr<dbus::Connection> sessionBus);
std::unique_ptr<InputMethodFramework> openIBusFramework();
std::unique_ptr<InputMethodFramework> openPlasmaFramework(
    std::unique_ptr<dbus::Connection> sessionBus);
std::unique_ptr<InputMethodFramework> openSwayFramework(const std::string& socketPath);

// The framework of the user's session, found on first use and found anew
// after the previous one went away; null when none runs. The pointer stays
// valid until the next call of sessionFramework() or observeSession().
InputMethodFramework* sessionFramework();

// Asks the session's framework with `ask(framework)`: nothing (a default
// result) when none runs. A framework found to have gone away while it was
// asked (its daemon restarted since the last call, before the main loop
// noticed) is replaced and asked once more.
template <typename Ask>
auto askSessionFramework(Ask ask) -> decltype(ask(std::declval<InputMethodFramework&>())) {
  InputMethodFramework* framework = sessionFramework();
  if (framework == nullptr) return {};
  auto answer = ask(*framework);
  if (!answer && !framework->isAlive()) {
    framework = sessionFramework();
    if (framework != nullptr) answer = ask(*framework);
  }
  return answer;
}

// Calls `handler` on the main loop for each change of the session's
// framework, across daemons that come and go: a lost framework, and one found
// again, count as a change of both the current and the enabled input methods.
// While anybody observes and no framework answers, the session looks for one
// now and then.
Registration observeSession(std::function<void(FrameworkChange)> handler);

// Whether anybody observes the session's framework now: a resident process.
bool sessionObserved();

}  // namespace platform::linux_backend
