// GNOME Shell's own input sources through the project's shell extension: the
// shell's list is the enabled set, its current source is current, Activate
// switches as the user's Super+Space does, and the extension's signals tell
// of changes and of the focused window.
//
// An IBus engine that keeps a mode of its own (ibus-hangul's Hangul and
// Latin modes) is one source per mode, named by the extension
// (hangul, hangul@latin): the extension reads the mode from the
// engine's properties, which the shell holds as IBus's panel, and Activate
// answers once the engine is current and in the mode named. A change of mode
// (the user's Hangul key) is a change of the current source, with its own
// CurrentSourceChanged. Nothing here knows the engines: the names and their
// descriptions come from the extension.
//
// The extension can go away under a running process (disabled, or the shell
// restarted) while the session bus stays, and another connection can take
// its name over directly (one that waited in the name's queue): any change
// of the name's owner counts as the framework's loss, as a lost connection
// does, and the session then reads the new owner's list and signals. An
// owner is taken only when it is the shell itself: the connection that owns
// org.gnome.Shell, or one of the same process. Whoever else holds the name
// is not asked anything.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/gnome_shell/gnome_shell.h"
#include "platform/linux/frameworks/input_method_framework.h"

namespace platform::linux_backend {

std::optional<InputMethod> readGnomeShellSource(dbus::Reader& reader) {
  std::optional<dbus::Reader> fields = reader.enter();
  if (!fields) return std::nullopt;
  std::optional<std::string> id = fields->readString();
  std::optional<std::string> displayName = fields->readString();
  std::optional<std::string> language = fields->readString();
  std::optional<bool> isLayout = fields->readBool();
  if (!id || !displayName || !language || !isLayout || id->empty()) return std::nullopt;
  InputMethod method;
  method.name = std::move(*id);
  method.language = std::move(*language);
  method.isKeyboardLayout = *isLayout;
  method.displayName = std::move(*displayName);
  return method;
}

namespace {

constexpr const char* kGnomeShellName = "org.gnome.Shell";

dbus::Message bridgeCall(const char* method) {
  return dbus::methodCall(kGnomeShellBridgeName, kGnomeShellBridgePath, kGnomeShellBridgeInterface,
                          method);
}

class GnomeShellFramework final : public InputMethodFramework {
 public:
  explicit GnomeShellFramework(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {
    bus_->setLostHandler([this] { lose(); });
    // Held for the framework's lifetime, observed or not: a process that
    // only queries must still learn that the extension went away.
    ownerChanged_ =
        bus_->subscribeNameOwnerChanged(kGnomeShellBridgeName, [this](const std::string& owner) {
          if (owner != owner_) lose();
        });
    bus_->setSignalTap([this](DBusMessage* signal) { hear(signal); });
  }

  // The extension's unique name now, when it is the shell's: its signals
  // are taken from it alone, and a new owner is a new framework (this one
  // is lost).
  bool findOwner() {
    owner_ = bus_->nameOwner(kGnomeShellBridgeName).value_or("");
    if (owner_.empty()) return false;
    std::string shell = bus_->nameOwner(kGnomeShellName).value_or("");
    if (shell.empty()) return false;
    if (shell == owner_) return true;
    std::optional<uint32_t> ownerPid = bus_->connectionProcessId(owner_);
    return ownerPid && *ownerPid != 0 && ownerPid == bus_->connectionProcessId(shell);
  }

  FrameworkKind kind() const override { return FrameworkKind::gnomeShell; }

  bool isAlive() const override { return !lost_ && bus_->isConnected(); }

  std::optional<std::vector<InputMethod>> enabledInputMethods() override {
    if (sources_ && cacheHolds()) return sources_;
    std::optional<std::vector<InputMethod>> sources = readSources();
    if (observed()) sources_ = sources;
    return sources;
  }

  // The shell offers its own list only: a source outside it cannot be made
  // current through the shell.
  std::optional<std::vector<InputMethod>> installedInputMethods() override {
    return enabledInputMethods();
  }

  // While observed, the extension's signals keep the answer: a query then
  // costs no round trip to the shell, whose main loop also draws the screen.
  std::optional<InputMethod> currentInputMethod() override {
    if (current_ && cacheHolds()) return current_;
    // Known again after a change of the list, so that the next signals can
    // name their source from it.
    if (observed() && !sources_) sources_ = readSources();
    dbus::Message reply = call(bridgeCall("Current"));
    if (!reply) return std::nullopt;
    dbus::Reader reader(reply.get());
    std::optional<InputMethod> current = readGnomeShellSource(reader);
    if (observed()) current_ = current;
    return current;
  }

  bool selectInputMethod(const std::string& name) override {
    if (name.size() > kGnomeShellMaxIdBytes || lost_) return false;
    dbus::Message request = bridgeCall("Activate");
    if (!request || !dbus::appendString(request.get(), name)) return false;
    // The reply comes as soon as the shell has the request, or with an
    // error for an identifier its list does not have. It says whether the
    // switch is under way; the extension then sends CurrentSourceChanged
    // once, for where the switch ended: what it passed through on the way
    // (the engine's own first mode) is not told. A shell that does not
    // answer still gets the request, to carry out last when it goes on.
    current_.reset();
    // The whole switch stays within its bound, the subscription included.
    auto start = std::chrono::steady_clock::now();
    // The signal reaches a process that does not observe only while this
    // waits.
    Registration listening;
    if (!currentChanged_)
      listening = bus_->subscribeFrom(owner_, kGnomeShellBridgeInterface, "CurrentSourceChanged",
                                      [](DBusMessage*) {});
    heard_.clear();
    awaiting_ = true;
    dbus::Message reply =
        bus_->callDelivering(std::move(request), std::max(1, millisecondsLeft(start)));
    bool made = reply && switchEnded(name, reply.get(), start);
    awaiting_ = false;
    return made;
  }

  // 0 when no window has the focus. Kept from FocusChanged while observed,
  // so that the host, told of a switch, knows at once who is in front.
  std::optional<pid_t> focusedApplicationPid() override {
    if (focusedPid_ && cacheHolds()) return focusedPid_;
    std::optional<pid_t> pid = readFocusedPid();
    if (observed()) focusedPid_ = pid;
    return pid;
  }

  Registration observe(std::function<void(FrameworkChange)> handler) override {
    return observers_.add(std::move(handler));
  }

  ~GnomeShellFramework() override { *alive_ = false; }

 private:
  dbus::Message call(dbus::Message request, int timeoutMs = dbus::kCallTimeoutMs) {
    if (!request || lost_) return nullptr;
    return bus_->call(std::move(request), timeoutMs);
  }

  // Whether what the signals keep is known and current: observed, and no
  // message waits that the main loop has not handled yet (a process that
  // asks without running its loop, or a signal just in, gets the shell's
  // own answer).
  bool cacheHolds() { return observed() && bus_->isIdle(); }

  // Whether the switch to `name` that `reply` answered ended there, waited
  // for within the switch's bound from `start`. A switch still under way
  // at the bound is the shell's to finish: it has the request, and carries
  // out the last one it got.
  bool switchEnded(const std::string& name, DBusMessage* reply,
                   std::chrono::steady_clock::time_point start) {
    // An extension from before Activate said so answers once the switch is
    // done.
    if (!dbus::Reader(reply).readBool().value_or(false)) return true;
    uint32_t replySerial = dbus_message_get_serial(reply);
    // Where the extension says the switch ended: the first CurrentSourceChanged
    // it sent after the reply (it numbers its messages in the order it sends
    // them).
    auto ended = [&]() -> const std::string* {
      for (const auto& [serial, id] : heard_) {
        if (serial > replySerial) return &id;
      }
      return nullptr;
    };
    int left = millisecondsLeft(start);
    if (left > 0) bus_->awaitAnnouncement([&] { return ended() != nullptr; }, left);
    const std::string* end = ended();
    return end == nullptr || *end == name;
  }

  // What is left of the switch's bound begun at `start`.
  static int millisecondsLeft(std::chrono::steady_clock::time_point start) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return kGnomeShellActivateTimeoutMs - static_cast<int>(spent.count());
  }

  // From inside the connection's dispatch, while a switch waits: the
  // extension's CurrentSourceChanged, with the number it gave each.
  void hear(DBusMessage* signal) {
    if (!awaiting_ ||
        !dbus_message_is_signal(signal, kGnomeShellBridgeInterface, "CurrentSourceChanged"))
      return;
    const char* sender = dbus_message_get_sender(signal);
    if (sender == nullptr || owner_ != sender) return;
    heard_.emplace_back(dbus_message_get_serial(signal),
                        dbus::Reader(signal).readString().value_or(""));
  }

  bool observed() const { return currentChanged_ && sourcesChanged_ && focusChanged_ && !lost_; }

  void forget() {
    current_.reset();
    sources_.reset();
  }

  std::optional<pid_t> readFocusedPid() {
    dbus::Message reply = call(bridgeCall("FocusedWindowPid"));
    if (!reply) return std::nullopt;
    std::optional<uint32_t> pid = dbus::Reader(reply.get()).readUint32();
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
  }

  std::optional<std::vector<InputMethod>> readSources() {
    dbus::Message reply = call(bridgeCall("Sources"));
    if (!reply) return std::nullopt;
    dbus::Reader reader(reply.get());
    std::optional<dbus::Reader> array = reader.enter();
    if (!array) return std::nullopt;
    std::vector<InputMethod> methods;
    while (!array->atEnd()) {
      std::optional<InputMethod> method = readGnomeShellSource(*array);
      if (!method) return std::nullopt;
      methods.push_back(std::move(*method));
    }
    return methods;
  }

  // The source the signal names, described from the list. The handler asks
  // the shell nothing: the shell is still busy with the switch it announces,
  // and a call now would hold every request behind it. A source the list
  // lacks is asked for by the next query.
  void currentSourceIs(const std::optional<std::string>& id) {
    current_.reset();
    if (!id || id->empty() || !sources_) return;
    for (const auto& source : *sources_) {
      if (source.name == *id) current_ = source;
    }
  }

  void lose() {
    if (lost_) return;
    lost_ = true;
    forget();
    focusedPid_.reset();
    observers_.notifyBoth();
  }

  void notify(FrameworkChange change) { observers_.notify(change); }

  void unsubscribe() {
    currentChanged_.reset();
    sourcesChanged_.reset();
    focusChanged_.reset();
    forget();
    focusedPid_.reset();
  }

  void subscribe() {
    forget();
    currentChanged_ = bus_->subscribeFrom(owner_, kGnomeShellBridgeInterface,
                                          "CurrentSourceChanged", [this](DBusMessage* signal) {
                                            currentSourceIs(dbus::Reader(signal).readString());
                                            notify(FrameworkChange::currentInputMethod);
                                          });
    sourcesChanged_ = bus_->subscribeFrom(owner_, kGnomeShellBridgeInterface, "SourcesChanged",
                                          [this](DBusMessage*) {
                                            forget();
                                            notify(FrameworkChange::enabledInputMethods);
                                          });
    focusChanged_ = bus_->subscribeFrom(
        owner_, kGnomeShellBridgeInterface, "FocusChanged", [this](DBusMessage* signal) {
          std::optional<uint32_t> pid = dbus::Reader(signal).readUint32();
          focusedPid_.reset();
          if (pid) focusedPid_ = static_cast<pid_t>(*pid);
        });
    // Read once now, while nothing waits on this process, and kept while
    // observed: each switch's signal is then answered from them.
    sources_ = readSources();
    focusedPid_ = readFocusedPid();
  }

  std::unique_ptr<dbus::Connection> bus_;
  std::string owner_;
  bool lost_ = false;
  // While a switch waits: the extension's CurrentSourceChanged heard
  // meanwhile, by the number the extension gave each.
  bool awaiting_ = false;
  std::vector<std::pair<uint32_t, std::string>> heard_;
  FrameworkObserverSet observers_{[this] { subscribe(); }, [this] { unsubscribe(); }};
  Registration ownerChanged_;
  Registration currentChanged_;
  Registration sourcesChanged_;
  Registration focusChanged_;
  // What the signals keep known while observed; empty when unknown.
  std::optional<InputMethod> current_;
  std::optional<std::vector<InputMethod>> sources_;
  std::optional<pid_t> focusedPid_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<InputMethodFramework> openGnomeShellFramework(
    std::unique_ptr<dbus::Connection> sessionBus) {
  auto framework = std::make_unique<GnomeShellFramework>(std::move(sessionBus));
  // Asked again now that its loss would be heard: the extension may have
  // gone between discovery's question and the subscription.
  if (!framework->findOwner()) return nullptr;
  return framework;
}

}  // namespace platform::linux_backend
