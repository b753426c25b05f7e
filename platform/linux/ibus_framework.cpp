// IBus on its own bus: the user's preload list is the enabled set, the
// daemon-wide global engine is current, and its signals tell of changes.

#include <map>

#include "platform/linux/dbus.h"
#include "platform/linux/ibus.h"
#include "platform/linux/input_method_framework.h"

namespace platform::linux_backend {

namespace {

// ---- engine descriptions --------------------------------------------------

// An IBusEngineDesc as IBus serialises it: ("IBusEngineDesc", attachments,
// name, longname, description, language, license, author, icon, layout, …).
std::optional<InputMethod> readEngineDescription(dbus::Reader& reader) {
  std::optional<dbus::Reader> fields = reader.enter();
  if (!fields) return std::nullopt;
  std::optional<std::string> typeName = fields->readString();
  if (!typeName || *typeName != "IBusEngineDesc" || !fields->skip()) return std::nullopt;
  std::optional<std::string> name = fields->readString();
  std::optional<std::string> longName = fields->readString();
  std::optional<std::string> description = fields->readString();
  std::optional<std::string> language = fields->readString();
  if (!name || !longName || !description || !language) return std::nullopt;
  InputMethod method;
  method.name = *name;
  method.language = *language;
  method.displayName = *longName;
  // IBus's own keyboard layouts are the "xkb:" engines of ibus-engine-simple.
  method.isKeyboardLayout = name->rfind("xkb:", 0) == 0;
  return method;
}

std::vector<InputMethod> readEngineDescriptions(dbus::Reader reader) {
  std::vector<InputMethod> methods;
  std::optional<dbus::Reader> array = reader.enter();
  while (array && !array->atEnd()) {
    std::optional<InputMethod> method = readEngineDescription(*array);
    if (!method) break;
    methods.push_back(std::move(*method));
  }
  return methods;
}

class IBusFramework final : public InputMethodFramework {
 public:
  explicit IBusFramework(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {
    bus_->setLostHandler([this] {
      lost_ = true;
      observers_.notifyBoth();
    });
  }

  FrameworkKind kind() const override { return FrameworkKind::ibus; }

  bool isAlive() const override { return !lost_ && bus_->isConnected(); }

  std::optional<std::vector<InputMethod>> enabledInputMethods() override {
    std::optional<std::vector<std::string>> names = preloadEngines();
    if (!names) return std::nullopt;
    if (names->empty()) {
      // A daemon that nobody configured still has its global engine, and
      // that engine is what the user types with.
      std::optional<InputMethod> current = globalEngine();
      if (!current) return std::vector<InputMethod>{};
      return std::vector<InputMethod>{*current};
    }
    return enginesByNames(*names);
  }

  std::optional<std::vector<InputMethod>> installedInputMethods() override {
    dbus::Message request = dbus::methodCall(kIBusName, kIBusPath, kPropertiesInterface, "Get");
    if (!request || !dbus::appendString(request.get(), kIBusInterface) ||
        !dbus::appendString(request.get(), "Engines"))
      return std::nullopt;
    dbus::Message reply = bus_->call(std::move(request));
    if (!reply) return std::nullopt;
    return readEngineDescriptions(dbus::Reader(reply.get()));
  }

  std::optional<InputMethod> currentInputMethod() override { return globalEngine(); }

  bool selectInputMethod(const std::string& name) override {
    dbus::Message request =
        dbus::methodCall(kIBusName, kIBusPath, kIBusInterface, "SetGlobalEngine");
    if (!request || !dbus::appendString(request.get(), name)) return false;
    // The reply comes once the daemon has made the engine global, or with
    // "Cannot find engine" for a name it does not have. A daemon that does
    // not answer still gets it, to carry out last when it goes on.
    return static_cast<bool>(bus_->callDelivering(std::move(request)));
  }

  Registration observe(std::function<void(FrameworkChange)> handler) override {
    return observers_.add(std::move(handler));
  }

  ~IBusFramework() override { *alive_ = false; }

 private:
  void notify(FrameworkChange change) { observers_.notify(change); }

  void unsubscribe() {
    engineChanged_.reset();
    configChanged_.reset();
    configStarted_.reset();
  }

  void subscribe() {
    engineChanged_ = bus_->subscribe(kIBusInterface, "GlobalEngineChanged", [this](DBusMessage*) {
      notify(FrameworkChange::currentInputMethod);
    });
    configChanged_ = bus_->subscribe(kConfigInterface, "ValueChanged", [this](DBusMessage* signal) {
      dbus::Reader reader(signal);
      std::optional<std::string> section = reader.readString();
      std::optional<std::string> name = reader.readString();
      // IBus names its keys with "_" where dconf has "-".
      if (section == "general" && (name == "preload_engines" || name == "preload-engines"))
        notify(FrameworkChange::enabledInputMethods);
    });
    // A daemon found while it starts answers before its configuration
    // component does, and until then the user's list is unknown to it.
    configStarted_ = bus_->subscribeNameOwnerChanged(
        kConfigName, [this](DBusMessage*) { notify(FrameworkChange::enabledInputMethods); });
  }

  std::optional<std::vector<std::string>> preloadEngines() {
    dbus::Message request =
        dbus::methodCall(kConfigName, kConfigPath, kConfigInterface, "GetValue");
    if (!request || !dbus::appendString(request.get(), "general") ||
        !dbus::appendString(request.get(), "preload-engines"))
      return std::nullopt;
    dbus::CallError error;
    dbus::Message reply = bus_->call(std::move(request), dbus::kCallTimeoutMs, &error);
    if (!reply) {
      // A daemon that runs without its configuration component has no list
      // of the user's, only its global engine.
      if (bus_->isConnected() && error.name != DBUS_ERROR_NO_REPLY &&
          error.name != DBUS_ERROR_TIMEOUT)
        return std::vector<std::string>{};
      return std::nullopt;
    }
    std::optional<std::vector<std::string>> names = dbus::Reader(reply.get()).readStrings();
    return names ? names : std::vector<std::string>{};
  }

  std::optional<std::vector<InputMethod>> enginesByNames(const std::vector<std::string>& names) {
    dbus::Message request =
        dbus::methodCall(kIBusName, kIBusPath, kIBusInterface, "GetEnginesByNames");
    if (!request || !dbus::appendStrings(request.get(), names)) return std::nullopt;
    dbus::Message reply = bus_->call(std::move(request));
    if (!reply) return std::nullopt;
    // IBus leaves out names it does not know, and keeps the order asked for.
    return readEngineDescriptions(dbus::Reader(reply.get()));
  }

  std::optional<InputMethod> globalEngine() {
    dbus::Message request = dbus::methodCall(kIBusName, kIBusPath, kPropertiesInterface, "Get");
    if (!request || !dbus::appendString(request.get(), kIBusInterface) ||
        !dbus::appendString(request.get(), "GlobalEngine"))
      return std::nullopt;
    // "No global engine." is an error reply: no current engine.
    dbus::Message reply = bus_->call(std::move(request));
    if (!reply) return std::nullopt;
    dbus::Reader reader(reply.get());
    return readEngineDescription(reader);
  }

  std::unique_ptr<dbus::Connection> bus_;
  bool lost_ = false;
  FrameworkObserverSet observers_{[this] { subscribe(); }, [this] { unsubscribe(); }};
  Registration engineChanged_;
  Registration configChanged_;
  Registration configStarted_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<InputMethodFramework> openIBusFramework() {
  std::string address = ibusAddress();
  if (address.empty()) return nullptr;
  std::unique_ptr<dbus::Connection> bus = dbus::Connection::open(address);
  if (!bus) return nullptr;
  return std::make_unique<IBusFramework>(std::move(bus));
}

}  // namespace platform::linux_backend
