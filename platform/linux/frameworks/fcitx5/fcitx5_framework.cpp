// Fcitx5 through its controller on the session bus. The enabled input
// methods are the items of the current group; "current" is the focused input
// context's input method. Fcitx5 itself broadcasts no change of either. While
// somebody observes, the project's addon (desktop/fcitx5), where Fcitx5 loaded
// it, tells of every change from Fcitx5's own connection, and the answers are
// kept from what it said; without the addon a poller (fcitx5_poller.h)
// watches for them.
//
// Only the connection that owns org.fcitx.Fcitx5 is listened to: the addon
// lives in Fcitx5's process and speaks on its connection, and anyone else's
// signals of the same name are not routed here. A new owner of the name is a
// new Fcitx5, and this framework is lost.

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/fcitx5/fcitx5.h"
#include "platform/linux/frameworks/fcitx5/fcitx5_poller.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/xdg.h"

namespace platform::linux_backend {

// ---- shared with the test driver ------------------------------------------

std::optional<std::vector<std::string>> readFcitx5GroupItems(DBusMessage* reply) {
  dbus::Reader reader(reply);
  if (!reader.readString()) return std::nullopt;  // the group's keyboard layout
  std::optional<dbus::Reader> items = reader.enter();
  if (!items) return std::nullopt;
  std::vector<std::string> names;
  while (!items->atEnd()) {
    std::optional<dbus::Reader> item = items->enter();
    std::optional<std::string> name = item ? item->readString() : std::nullopt;
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

std::string fcitx5ProfilePath() {
  std::string config = userConfigDirectory();
  return config.empty() ? "" : config + "/fcitx5/profile";
}

namespace {

// The group's items are kept only while polls keep confirming them: a main
// loop that stopped running stops the polls, and the items are read afresh.
constexpr std::chrono::milliseconds kGroupItemsTrusted{250};

using Clock = std::chrono::steady_clock;

// The keyboard addon's input methods are Fcitx5's keyboard layouts, and
// AvailableInputMethods does not name the addon.
bool isKeyboardLayoutName(const std::string& name) { return name.rfind("keyboard-", 0) == 0; }

// Errors that say Fcitx5 has no such object: the addon is not loaded.
bool meansNoAddon(const std::string& errorName) {
  return errorName == DBUS_ERROR_UNKNOWN_METHOD || errorName == DBUS_ERROR_UNKNOWN_OBJECT ||
         errorName == DBUS_ERROR_UNKNOWN_INTERFACE;
}

dbus::Message addonCall(const char* method) {
  return dbus::methodCall(kFcitx5ServiceName, kFcitx5AddonPath, kFcitx5AddonInterface, method);
}

// Errors that say nobody owns Fcitx5's name any more, as opposed to a slow
// or refusing daemon.
bool meansDaemonGone(const std::string& errorName) {
  return errorName == DBUS_ERROR_SERVICE_UNKNOWN || errorName == DBUS_ERROR_NAME_HAS_NO_OWNER ||
         errorName == DBUS_ERROR_DISCONNECTED;
}

// AvailableInputMethods gives (unique name, name, native name, icon, label,
// language code, configurable) for each.
std::optional<InputMethod> readDescription(dbus::Reader& entries) {
  std::optional<dbus::Reader> fields = entries.enter();
  if (!fields) return std::nullopt;
  std::optional<std::string> name = fields->readString();
  std::optional<std::string> displayName = fields->readString();
  if (!name || !displayName) return std::nullopt;
  for (int skipped = 0; skipped < 3; ++skipped)
    if (!fields->skip()) return std::nullopt;
  std::optional<std::string> language = fields->readString();
  if (!language) return std::nullopt;
  InputMethod method;
  method.name = *name;
  method.displayName = *displayName;
  method.language = *language;
  method.isKeyboardLayout = isKeyboardLayoutName(*name);
  return method;
}

class Fcitx5Framework final : public InputMethodFramework {
 public:
  explicit Fcitx5Framework(std::unique_ptr<dbus::Connection> bus)
      : bus_(std::move(bus)), profilePath_(fcitx5ProfilePath()) {
    bus_->setLostHandler([this] { markLost(); });
  }

  ~Fcitx5Framework() override { *alive_ = false; }

  FrameworkKind kind() const override { return FrameworkKind::fcitx5; }

  bool isAlive() const override { return !lost_ && bus_->isConnected(); }

  bool answers() { return groupName().has_value(); }

  // Read afresh: a caller that lists the sources wants them as they are now,
  // not as of the last poll.
  std::optional<std::vector<InputMethod>> enabledInputMethods() override {
    std::optional<std::vector<std::string>> names = groupItems(Freshness::now);
    if (!names) return std::nullopt;
    return describe(*names);
  }

  std::optional<std::vector<InputMethod>> installedInputMethods() override {
    if (!descriptionsLoaded_ && !loadDescriptions()) return std::nullopt;
    return descriptions_;
  }

  std::optional<InputMethod> currentInputMethod() override {
    std::optional<std::string> name;
    if (announcedHolds()) {
      name = announcedCurrent_;
    } else if (listening_) {
      name = askAddon();
      // Known again once nothing the addon said waits unread behind the
      // answer.
      if (name && listening_ && bus_->isIdle()) announcedCurrent_ = name;
    } else {
      name = currentName();
    }
    // "" when no input context has the focus: nothing is current then.
    if (!name || name->empty()) return std::nullopt;
    return describeOne(*name);
  }

  bool selectInputMethod(const std::string& name) override {
    uint64_t unanswered = dbus::unansweredCallCount();
    std::optional<std::vector<std::string>> items = groupItems(Freshness::lastPoll);
    // A name enabled since the last poll is not among the kept items yet.
    if (items && std::find(items->begin(), items->end(), name) == items->end())
      items = groupItems(Freshness::now);
    // A daemon that does not answer still gets the switch, to carry out
    // after whatever it was asked before: the group as last read tells how.
    if (!items && dbus::unansweredCallCount() != unanswered) items = lastReadGroupItems_;
    if (!items) return false;
    auto found = std::find(items->begin(), items->end(), name);
    // Fcitx5 ignores a name outside the group without a word.
    if (found == items->end()) return false;
    // The group's first item is what an inactive input context types with:
    // Fcitx5 selects it by deactivating.
    bool first = found == items->begin();
    dbus::Message request = fcitx5ControllerCall(first ? "Deactivate" : "SetCurrentIM");
    if (!request || (!first && !dbus::appendString(request.get(), name))) return false;
    // What the addon said last no longer holds: a switch that Fcitx5 does
    // not answer may still land when it goes on, and one it carries out is
    // told by the addon's signal, which comes before the reply.
    announcedCurrent_.reset();
    // The controller's reply says nothing about the outcome: only reading
    // back tells whether the focused input context took it.
    return changeAndReadBack(std::move(request)) == name;
  }

  Registration observe(std::function<void(FrameworkChange)> handler) override {
    return observers_.add(std::move(handler));
  }

  // Said only where Fcitx5 answers that it has no such object: a Fcitx5
  // that does not answer at all says nothing of the addon.
  std::string advice() override {
    if (listening_) return {};
    dbus::CallError error;
    if (addonCurrent(error) || !meansNoAddon(error.name)) return {};
    return kFcitx5WithoutAddonAdvice;
  }

 private:
  // ---- the addon ------------------------------------------------------------

  // Whether the addon's last word is the answer: heard while observed, and
  // nothing arrived since that the main loop has not handled yet (a process
  // that asks without running its loop, or a signal just in, asks afresh).
  // While a signal is being handled, its own word is the answer, so that
  // switches announced one right after another each reach observers as
  // what they were.
  bool announcedHolds() {
    return listening_ && announcedCurrent_ && (announcing_ || bus_->isIdle());
  }

  // Subscribes to the addon's signals from the name's owner now, then asks
  // the addon, so that no change falls between its answer and its first
  // signal. False when the addon does not answer: then nothing is kept.
  bool listenToAddon() {
    // The owner is followed before it is read: a Fcitx5 restarted between
    // the two is then heard of, not missed.
    ownerChanged_ =
        bus_->subscribeNameOwnerChanged(kFcitx5ServiceName, [this](const std::string& newOwner) {
          if (newOwner != owner_) markLost();
        });
    std::optional<std::string> owner = bus_->nameOwner(kFcitx5ServiceName);
    if (!owner || owner->empty()) {
      ownerChanged_.reset();
      return false;
    }
    owner_ = *owner;
    currentChanged_ =
        bus_->subscribeFrom(owner_, kFcitx5AddonInterface, "CurrentInputMethodChanged",
                            [this](DBusMessage* signal) { heardCurrent(signal); });
    groupsChanged_ = bus_->subscribeFrom(owner_, kFcitx5AddonInterface, "GroupsChanged",
                                         [this](DBusMessage*) { heardGroups(); });
    dbus::CallError error;
    std::optional<std::string> current =
        ownerChanged_ && currentChanged_ && groupsChanged_ ? addonCurrent(error) : std::nullopt;
    if (!current || lost_) {
      stopListening();
      return false;
    }
    listening_ = true;
    announcedCurrent_ = current;
    return true;
  }

  void stopListening() {
    listening_ = false;
    announcedCurrent_.reset();
    ownerChanged_.reset();
    currentChanged_.reset();
    groupsChanged_.reset();
  }

  // The addon's current input method; nothing, with `error` filled in, when
  // it gave none.
  std::optional<std::string> addonCurrent(dbus::CallError& error) {
    dbus::Message reply = bus_->call(addonCall("Current"), dbus::kCallTimeoutMs, &error);
    if (!reply) {
      if (meansDaemonGone(error.name) || !bus_->isConnected()) markLost();
      return std::nullopt;
    }
    return dbus::Reader(reply.get()).readString();
  }

  // As addonCurrent(), while listened to. An addon that is gone while Fcitx5
  // still answers leaves observers to polling from then on.
  std::optional<std::string> askAddon() {
    dbus::CallError error;
    std::optional<std::string> current = addonCurrent(error);
    if (current || lost_ || !meansNoAddon(error.name)) return current;
    stopListening();
    startPolling();
    return currentName();
  }

  void heardCurrent(DBusMessage* signal) {
    std::optional<std::string> name = dbus::Reader(signal).readString();
    if (!listening_ || !name) return;
    announcedCurrent_ = std::move(name);
    std::weak_ptr<bool> token = alive_;
    announcing_ = true;
    notify(FrameworkChange::currentInputMethod);
    if (!token.expired()) announcing_ = false;
  }

  // The group's items are read again when next asked; the descriptions of
  // the installed input methods still hold.
  void heardGroups() {
    if (!listening_) return;
    cachedGroupItems_.reset();
    notify(FrameworkChange::enabledInputMethods);
  }

  // ---- calls ----------------------------------------------------------------

  dbus::Message call(dbus::Message request) {
    dbus::CallError error;
    dbus::Message reply = bus_->call(std::move(request), dbus::kCallTimeoutMs, &error);
    if (!reply && (meansDaemonGone(error.name) || !bus_->isConnected())) markLost();
    return reply;
  }

  // Sends `change` and the read of the current input method together and
  // waits for both: the bus keeps one sender's calls in order and Fcitx5
  // answers them in turn, so the read sees the change, and the two cost one
  // round trip instead of two.
  std::optional<std::string> changeAndReadBack(dbus::Message change) {
    std::vector<dbus::Message> requests;
    requests.push_back(std::move(change));
    requests.push_back(fcitx5ControllerCall("CurrentInputMethod"));
    dbus::CallError error;
    std::vector<dbus::Message> replies =
        bus_->callPipelinedDelivering(std::move(requests), dbus::kCallTimeoutMs, &error);
    if (!replies[0] || !replies[1]) {
      if (meansDaemonGone(error.name) || !bus_->isConnected()) markLost();
      return std::nullopt;
    }
    return dbus::Reader(replies[1].get()).readString();
  }

  std::optional<std::string> readString(const char* method) {
    dbus::Message reply = call(fcitx5ControllerCall(method));
    if (!reply) return std::nullopt;
    return dbus::Reader(reply.get()).readString();
  }

  std::optional<std::string> currentName() { return readString("CurrentInputMethod"); }
  std::optional<std::string> groupName() { return readString("CurrentInputMethodGroup"); }

  enum class Freshness { lastPoll, now };

  // The current group's items, kept while the poller watches for the
  // changes that would make them stale; a switch takes them as of the last
  // poll and saves two round trips.
  std::optional<std::vector<std::string>> groupItems(Freshness freshness) {
    if (freshness == Freshness::lastPoll && cachedGroupItems_ &&
        Clock::now() - groupItemsConfirmedAt_ < kGroupItemsTrusted)
      return cachedGroupItems_;
    // The addon tells of every change of the groups: what it has not told
    // of has not happened.
    if (listening_ && cachedGroupItems_ && (announcing_ || bus_->isIdle()))
      return cachedGroupItems_;
    std::optional<std::string> group = groupName();
    if (!group) return std::nullopt;
    dbus::Message request = fcitx5ControllerCall("InputMethodGroupInfo");
    if (!request || !dbus::appendString(request.get(), *group)) return std::nullopt;
    dbus::Message reply = call(std::move(request));
    if (!reply) return std::nullopt;
    std::optional<std::vector<std::string>> items = readFcitx5GroupItems(reply.get());
    if (items) lastReadGroupItems_ = items;
    if (items && (poller_ || listening_)) {
      cachedGroupItems_ = items;
      groupItemsConfirmedAt_ = Clock::now();
    }
    return items;
  }

  // ---- descriptions ---------------------------------------------------------

  bool loadDescriptions() {
    dbus::Message reply = call(fcitx5ControllerCall("AvailableInputMethods"));
    if (!reply) return false;
    dbus::Reader reader(reply.get());
    std::optional<dbus::Reader> entries = reader.enter();
    if (!entries) return false;
    descriptions_.clear();
    indexByName_.clear();
    while (!entries->atEnd()) {
      std::optional<InputMethod> method = readDescription(*entries);
      if (!method) break;
      indexByName_.emplace(method->name, descriptions_.size());
      descriptions_.push_back(std::move(*method));
    }
    descriptionsLoaded_ = true;
    return true;
  }

  const InputMethod* findDescription(const std::string& name) {
    if (!descriptionsLoaded_ && !loadDescriptions()) return nullptr;
    auto found = indexByName_.find(name);
    return found == indexByName_.end() ? nullptr : &descriptions_[found->second];
  }

  // Described from the cache; a name it lacks (an input method installed
  // since, or a daemon restarted unobserved) reads the list once more.
  std::vector<InputMethod> describe(const std::vector<std::string>& names) {
    bool reloaded = false;
    std::vector<InputMethod> methods;
    for (const auto& name : names) {
      const InputMethod* method = findDescription(name);
      if (method == nullptr && !reloaded && descriptionsLoaded_) {
        reloaded = true;
        if (loadDescriptions()) method = findDescription(name);
      }
      // Fcitx5 keeps no item it cannot load; one it cannot describe is left
      // out as IBus's unknown engines are.
      if (method != nullptr) methods.push_back(*method);
    }
    return methods;
  }

  InputMethod describeOne(const std::string& name) {
    std::vector<InputMethod> described = describe({name});
    if (!described.empty()) return described.front();
    InputMethod method;
    method.name = name;
    method.isKeyboardLayout = isKeyboardLayoutName(name);
    return method;
  }

  void forgetEnabledSet() {
    cachedGroupItems_.reset();
    descriptionsLoaded_ = false;
    descriptions_.clear();
    indexByName_.clear();
  }

  // ---- watching -------------------------------------------------------------

  // The addon's signals where Fcitx5 loaded it, polling otherwise.
  void startWatching() {
    if (lost_) return;
    if (listenToAddon()) {
      cachedGroupItems_.reset();
      // Kept from now on, so that a query or a switch asks Fcitx5 nothing
      // more than it must.
      groupItems(Freshness::now);
      if (!descriptionsLoaded_) loadDescriptions();
      return;
    }
    startPolling();
  }

  void stopWatching() {
    stopListening();
    stopPolling();
  }

  // ---- polling --------------------------------------------------------------

  void startPolling() {
    std::string current = currentName().value_or("");
    std::string group = groupName().value_or("");
    forgetEnabledSet();
    if (lost_) return;
    Fcitx5Poller::Handlers handlers;
    handlers.answered = [this](Fcitx5Poller::Round round) { polled(round); };
    handlers.lost = [this] { markLost(); };
    poller_ = std::make_unique<Fcitx5Poller>(*bus_, profilePath_, std::move(current),
                                             std::move(group), std::move(handlers));
    // Kept from now on, so that the first switch already saves its round trips.
    groupItems(Freshness::now);
  }

  void stopPolling() {
    poller_.reset();
    cachedGroupItems_.reset();
  }

  void polled(Fcitx5Poller::Round round) {
    if (round.enabledChanged) {
      forgetEnabledSet();
    } else {
      groupItemsConfirmedAt_ = Clock::now();
    }
    std::weak_ptr<bool> token = alive_;
    if (round.currentChanged) notify(FrameworkChange::currentInputMethod);
    if (round.enabledChanged && !token.expired()) notify(FrameworkChange::enabledInputMethods);
  }

  // The daemon is gone (or replaced by another): observers hear of both
  // changes from the main queue, never from inside the call that found out,
  // and the session then looks for a framework anew.
  void markLost() {
    if (lost_) return;
    lost_ = true;
    stopWatching();
    dispatchAsyncMain([this, token = std::weak_ptr<bool>(alive_)] {
      if (!token.expired()) observers_.notifyBoth();
    });
  }

  void notify(FrameworkChange change) { observers_.notify(change); }

  std::unique_ptr<dbus::Connection> bus_;
  std::string profilePath_;
  bool lost_ = false;

  std::vector<InputMethod> descriptions_;
  std::map<std::string, size_t> indexByName_;
  bool descriptionsLoaded_ = false;
  // The current group's items as last read, however long ago.
  std::optional<std::vector<std::string>> lastReadGroupItems_;
  std::optional<std::vector<std::string>> cachedGroupItems_;
  Clock::time_point groupItemsConfirmedAt_;

  // Nobody listens: no polling, and nothing heard from the addon.
  FrameworkObserverSet observers_{[this] { startWatching(); }, [this] { stopWatching(); }};
  std::unique_ptr<Fcitx5Poller> poller_;
  // The addon's signals, from Fcitx5's connection (`owner_`), while listened to.
  bool listening_ = false;
  std::string owner_;
  Registration ownerChanged_;
  Registration currentChanged_;
  Registration groupsChanged_;
  // The current input method as the addon last told it; "" for none.
  std::optional<std::string> announcedCurrent_;
  // While observers hear of one of the addon's signals.
  bool announcing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<InputMethodFramework> openFcitx5Framework(
    std::unique_ptr<dbus::Connection> sessionBus) {
  if (!sessionBus) return nullptr;
  auto framework = std::make_unique<Fcitx5Framework>(std::move(sessionBus));
  // The name may have an owner that is still starting or already leaving:
  // the controller must answer before this framework is trusted.
  if (!framework->answers()) return nullptr;
  return framework;
}

}  // namespace platform::linux_backend
