// Which framework the user's session runs, found when first needed and again
// after its daemon went away, and the observers of its changes across such
// comings and goings.

#include <map>
#include <utility>
#include <vector>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/gnome_shell/gnome_shell.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/sway/i3_ipc.h"

namespace platform::linux_backend {

namespace {

constexpr const char* kFcitx5Name = "org.fcitx.Fcitx5";
// While somebody observes and no framework answers, how often to look again.
constexpr double kRediscoverySeconds = 0.5;

constexpr const char* kPlasmaKeyboardName = "org.kde.keyboard";

// Plasma's layouts come last: a user who runs an input method switches
// layouts through it (Fcitx5 keeps layouts of its own in its group), and
// Plasma's list is then not what the keys type.
std::unique_ptr<InputMethodFramework> discoverPlasma() {
  std::unique_ptr<dbus::Connection> sessionBus = dbus::Connection::openSessionBus();
  if (!sessionBus || !sessionBus->nameHasOwner(kPlasmaKeyboardName).value_or(false)) return nullptr;
  return openPlasmaFramework(std::move(sessionBus));
}

std::unique_ptr<InputMethodFramework> discoverInputMethod() {
  // The shell's extension knows the shell's whole list, layouts included,
  // which the shell's IBus does not. Fcitx5 also owns IBus's session-bus
  // name, so it is asked for before IBus. NameHasOwner never starts either.
  if (std::unique_ptr<dbus::Connection> sessionBus = dbus::Connection::openSessionBus()) {
    if (sessionBus->nameHasOwner(kGnomeShellBridgeName).value_or(false)) {
      if (auto shell = openGnomeShellFramework(std::move(sessionBus))) return shell;
      sessionBus = dbus::Connection::openSessionBus();
      if (!sessionBus) return openIBusFramework();
    }
    if (sessionBus->nameHasOwner(kFcitx5Name).value_or(false)) {
      if (auto fcitx5 = openFcitx5Framework(std::move(sessionBus))) return fcitx5;
    }
  }
  return openIBusFramework();
}

// sway's layouts likewise, where its IPC socket answers ($SWAYSOCK): a
// Plasma session has none.
std::unique_ptr<InputMethodFramework> discoverSway() {
  std::string socket = sway::compositorSocketPath();
  if (socket.empty()) return nullptr;
  return openSwayFramework(socket);
}

// A compositor's own layouts, which stand in while no input method runs.
bool isLayoutsAlone(FrameworkKind kind) {
  return kind == FrameworkKind::plasma || kind == FrameworkKind::sway;
}

std::unique_ptr<InputMethodFramework> discover() {
  if (auto framework = discoverInputMethod()) return framework;
  if (auto framework = discoverPlasma()) return framework;
  return discoverSway();
}

class Session {
 public:
  InputMethodFramework* framework() {
    if (framework_ && !framework_->isAlive()) retire();
    if (!framework_) {
      framework_ = discover();
      if (framework_ && !observers_.empty()) {
        watchFramework();
        // What observers knew came from a daemon that went away, or from no
        // daemon at all.
        if (std::exchange(unknownToObservers_, false)) notifyBoth();
      }
    }
    return framework_.get();
  }

  Registration observe(std::function<void(FrameworkChange)> handler) {
    return observers_.add(std::move(handler));
  }

  bool observed() const { return !observers_.empty(); }

 private:
  void watchFramework() {
    rediscovery_.reset();
    watchForShellExtension();
    watchForFcitx5();
    frameworkWatch_ = framework_->observe([this](FrameworkChange change) {
      if (framework_ && !framework_->isAlive()) {
        retire();
        return;
      }
      observers_.notify(change);
    });
  }

  // The shell's extension comes after IBus when it is enabled later, or
  // when the shell restarts: while somebody observes a framework other than
  // the shell, the extension's arrival retires it, so that the shell's own
  // list takes over.
  void watchForShellExtension() {
    if (framework_ && framework_->kind() == FrameworkKind::gnomeShell) {
      extensionWatch_.reset();
      fcitx5Watch_.reset();
      extensionBus_.reset();
      return;
    }
    if (extensionWatch_) return;
    extensionBus_ = dbus::Connection::openSessionBus();
    if (!extensionBus_) return;
    extensionWatch_ = extensionBus_->subscribeNameOwnerChanged(
        kGnomeShellBridgeName, [this](const std::string& owner) {
          if (owner.empty()) return;
          if (framework_ && framework_->kind() != FrameworkKind::gnomeShell) {
            retire();
          } else if (!framework_) {
            framework();
          }
        });
  }

  // Plasma's or sway's layouts stand in only while no input method runs:
  // Fcitx5 that starts later (at login after the resident server, or again
  // after it ended) retires them while somebody observes, so that Fcitx5
  // takes over.
  void watchForFcitx5() {
    if (!framework_ || !isLayoutsAlone(framework_->kind())) {
      fcitx5Watch_.reset();
      return;
    }
    if (fcitx5Watch_ || !extensionBus_) return;
    fcitx5Watch_ =
        extensionBus_->subscribeNameOwnerChanged(kFcitx5Name, [this](const std::string& owner) {
          if (owner.empty()) return;
          if (framework_ && isLayoutsAlone(framework_->kind())) retire();
        });
  }

  void startRediscovery() {
    unknownToObservers_ = true;
    if (rediscovery_) return;
    rediscovery_ = addTimer(kRediscoverySeconds, kRediscoverySeconds, [this] {
      if (framework_) return;
      // framework() watches and announces a framework it finds.
      framework();
    });
  }

  // A framework whose daemon went away. Observers hear of both changes, and
  // the session looks for a framework again while they listen. The object
  // may still be on the call stack (a caller holds the pointer from
  // framework(), or it is reporting its loss): it is destroyed from the main
  // queue.
  void retire() {
    frameworkWatch_.reset();
    auto dead = std::make_shared<std::unique_ptr<InputMethodFramework>>(std::move(framework_));
    dispatchAsyncMain([dead] { dead->reset(); });
    if (observers_.empty()) return;
    notifyBoth();
    startRediscovery();
  }

  void startObserving() {
    unknownToObservers_ = false;
    if (!framework()) {
      startRediscovery();
    } else if (!frameworkWatch_) {
      watchFramework();
    }
  }

  // Nobody listens: no subscriptions, no polling, no rediscovery.
  void stopObserving() {
    frameworkWatch_.reset();
    rediscovery_.reset();
    extensionWatch_.reset();
    fcitx5Watch_.reset();
    extensionBus_.reset();
  }

  void notifyBoth() {
    dispatchAsyncMain([this] { observers_.notifyBoth(); });
  }

  std::unique_ptr<InputMethodFramework> framework_;
  FrameworkObserverSet observers_{[this] { startObserving(); }, [this] { stopObserving(); }};
  Registration frameworkWatch_;
  Registration rediscovery_;
  std::unique_ptr<dbus::Connection> extensionBus_;
  Registration extensionWatch_;
  Registration fcitx5Watch_;
  // Set when observers may hold a view of the sources that no running
  // framework backs: finding one then changes both.
  bool unknownToObservers_ = false;
};

// Never destroyed: libdbus and the main loop may still call into it while
// the process exits.
Session& session() {
  static Session* instance = new Session;
  return *instance;
}

}  // namespace

InputMethodFramework* sessionFramework() { return session().framework(); }

Registration observeSession(std::function<void(FrameworkChange)> handler) {
  return session().observe(std::move(handler));
}

bool sessionObserved() { return session().observed(); }

Registration FrameworkObserverSet::add(std::function<void(FrameworkChange)> handler) {
  uint64_t id = nextId_++;
  observers_[id] = std::move(handler);
  if (observers_.size() == 1 && onFirst_) onFirst_();
  return Registration([this, id, token = std::weak_ptr<bool>(alive_)] {
    if (token.expired()) return;
    observers_.erase(id);
    if (observers_.empty() && onLast_) onLast_();
  });
}

void FrameworkObserverSet::notify(FrameworkChange change) {
  // The keys are copied first: the map may change under the walk.
  std::weak_ptr<bool> token = alive_;
  std::vector<uint64_t> ids;
  for (const auto& entry : observers_) ids.push_back(entry.first);
  for (uint64_t id : ids) {
    if (token.expired()) return;
    auto found = observers_.find(id);
    if (found != observers_.end() && found->second) found->second(change);
  }
}

void FrameworkObserverSet::notifyBoth() {
  std::weak_ptr<bool> token = alive_;
  notify(FrameworkChange::currentInputMethod);
  if (!token.expired()) notify(FrameworkChange::enabledInputMethods);
}

}  // namespace platform::linux_backend
