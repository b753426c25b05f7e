#include "zorvel_addon.h"

#include <dbus_public.h>
#include <fcitx-utils/log.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>
#include <fcitx/event.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>

namespace zorvel_fcitx5 {

// The object on Fcitx5's connection: its signals go out with Fcitx5's own
// unique name as their sender, the name that owns org.fcitx.Fcitx5.
class Announcer final : public fcitx::dbus::ObjectVTable<Announcer> {
 public:
  using Answer = std::tuple<std::string, std::string, std::string>;

  explicit Announcer(std::function<Answer()> current) : current_(std::move(current)) {}

  Answer current() { return current_(); }

  FCITX_OBJECT_VTABLE_SIGNAL(currentInputMethodChanged, "CurrentInputMethodChanged", "sss");
  FCITX_OBJECT_VTABLE_SIGNAL(groupsChanged, "GroupsChanged", "s");

 private:
  std::function<Answer()> current_;
  FCITX_OBJECT_VTABLE_METHOD(current, "Current", "", "sss");
};

ZorvelAddon::ZorvelAddon(fcitx::Instance* instance) : instance_(instance), bus_(nullptr) {
  fcitx::AddonInstance* dbusModule = instance_->addonManager().addon("dbus");
  if (dbusModule != nullptr) bus_ = dbusModule->call<fcitx::IDBusModule::bus>();
  if (bus_ == nullptr) {
    // Without Fcitx5's own connection nobody could trust what this says.
    FCITX_WARN() << "zorvel: Fcitx5's D-Bus module is not loaded; nothing is announced";
    return;
  }
  announcer_ = std::make_unique<Announcer>([this] {
    State state = stateNow();
    return Announcer::Answer{state.inputMethod, state.group, state.program};
  });
  if (!bus_->addObjectVTable(kObjectPath, kInterface, *announcer_)) {
    FCITX_WARN() << "zorvel: could not serve " << kObjectPath;
    announcer_.reset();
    return;
  }
  announced_ = stateNow().inputMethod;

  // A switch is announced from inside its own event, so that switches made
  // one right after another are each told, in order.
  watch(fcitx::EventType::InputContextSwitchInputMethod, &ZorvelAddon::announceIfChanged);
  watch(fcitx::EventType::InputContextFocusIn, &ZorvelAddon::announceIfChangedLater);
  watch(fcitx::EventType::InputContextFocusOut, &ZorvelAddon::announceIfChangedLater);
  watch(fcitx::EventType::InputContextDestroyed, &ZorvelAddon::announceIfChangedLater);
  // Posted when the current group is switched or its items are edited, after
  // the focused context has the new group's input method.
  watch(fcitx::EventType::InputMethodGroupChanged, &ZorvelAddon::announceGroups);
  fcitx::InputMethodManager& methods = instance_->inputMethodManager();
  groupListChanges_.emplace_back(methods.connect<fcitx::InputMethodManager::GroupAdded>(
      [this](const std::string&) { announceGroups(); }));
  groupListChanges_.emplace_back(methods.connect<fcitx::InputMethodManager::GroupRemoved>(
      [this](const std::string&) { announceGroups(); }));
}

// The watchers, the connections and the object go before Fcitx5's D-Bus
// module, which Fcitx5 unloads after the addons that depend on it.
ZorvelAddon::~ZorvelAddon() {
  deferred_.reset();
  groupListChanges_.clear();
  watchers_.clear();
  announcer_.reset();
}

void ZorvelAddon::watch(fcitx::EventType type, void (ZorvelAddon::*react)()) {
  watchers_.push_back(instance_->watchEvent(type, fcitx::EventWatcherPhase::PostInputMethod,
                                            [this, react](fcitx::Event&) { (this->*react)(); }));
}

// Fcitx5 loads its addons before the user's groups: until then it has none.
std::string ZorvelAddon::currentGroup() {
  const fcitx::InputMethodManager& methods = instance_->inputMethodManager();
  return methods.groupCount() == 0 ? std::string() : methods.currentGroup().name();
}

ZorvelAddon::State ZorvelAddon::stateNow() {
  State state;
  state.inputMethod = instance_->currentInputMethod();
  state.group = currentGroup();
  if (fcitx::InputContext* context = instance_->mostRecentInputContext())
    state.program = context->program();
  return state;
}

void ZorvelAddon::announceIfChanged() {
  if (!announcer_) return;
  State state = stateNow();
  if (state.inputMethod == announced_) return;
  announced_ = state.inputMethod;
  announcer_->currentInputMethodChanged(state.inputMethod, state.group, state.program);
}

void ZorvelAddon::announceIfChangedLater() {
  if (!announcer_ || deferred_) return;
  deferred_ = instance_->eventLoop().addDeferEvent([this](fcitx::EventSource*) {
    announceIfChanged();
    // Last: this ends the lambda itself, as Fcitx5's own deferred work does.
    deferred_.reset();
    return false;
  });
}

void ZorvelAddon::announceGroups() {
  if (!announcer_) return;
  announcer_->groupsChanged(currentGroup());
  announceIfChanged();
}

class ZorvelAddonFactory final : public fcitx::AddonFactory {
  fcitx::AddonInstance* create(fcitx::AddonManager* manager) override {
    return new ZorvelAddon(manager->instance());
  }
};

}  // namespace zorvel_fcitx5

FCITX_ADDON_FACTORY(zorvel_fcitx5::ZorvelAddonFactory)
