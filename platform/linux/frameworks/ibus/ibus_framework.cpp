// IBus on its own bus: the user's preload list is the enabled set, the
// daemon-wide global engine is current, and its signals tell of changes.
// An engine that keeps a mode of its own (ibus_engine_modes.h) is one source
// per mode: the current source is the engine and the mode it is in.

#include <algorithm>
#include <functional>
#include <map>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/ibus/ibus.h"
#include "platform/linux/frameworks/ibus/ibus_engine_modes.h"
#include "platform/linux/frameworks/input_method_framework.h"

namespace platform::linux_backend {

namespace {

// ---- engine descriptions --------------------------------------------------

// An IBusEngineDesc as IBus serialises it: ("IBusEngineDesc", attachments,
// name, longname, description, language, license, author, icon, layout, …).
std::optional<InputMethod> readEngineDescription(dbus::Reader& reader) {
  std::optional<dbus::Reader> fields = enterIBusObject(reader, "IBusEngineDesc");
  if (!fields) return std::nullopt;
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

// The engines described, each once per mode where it keeps modes.
std::vector<InputMethod> readEngineDescriptions(dbus::Reader reader) {
  std::vector<InputMethod> methods;
  std::optional<dbus::Reader> array = reader.enter();
  while (array && !array->atEnd()) {
    std::optional<InputMethod> method = readEngineDescription(*array);
    if (!method) break;
    for (InputMethod& source : sourcesOfEngine(*method)) methods.push_back(std::move(source));
  }
  return methods;
}

// One engine object of a moded engine: the unique name of the process that
// serves it, and its path there.
struct EngineInstance {
  std::string owner;
  std::string path;
};

// The engine object among `names` (children of the engine's folder) that
// serves now: the newest, as IBus numbers them in the order it creates
// them. The daemon creates a new object for each switch to the engine and
// destroys the one before, but that one may still be listed for a moment,
// and may well be the last that announced its mode: the new object
// announces only once it has handled the daemon's FocusIn.
std::string currentEngineObject(const ModedEngine& moded, const std::vector<std::string>& names) {
  std::string newest;
  for (const std::string& name : names) {
    if (newest.empty() || name.size() > newest.size() ||
        (name.size() == newest.size() && name > newest))
      newest = name;
  }
  return newest.empty() ? "" : moded.objectFolder + "/" + newest;
}

class IBusFramework final : public InputMethodFramework {
 public:
  explicit IBusFramework(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {
    bus_->setLostHandler([this] {
      lost_ = true;
      known_.reset();
      observers_.notifyBoth();
    });
    // The engines' announcements of their mode are recorded as they arrive,
    // also while a call waits, and a change of mode is a change of the
    // current source: the user's own toggle (the Hangul key, Shift+Space)
    // included.
    bus_->setSignalTap([this, token = std::weak_ptr<bool>(alive_)](DBusMessage* signal) {
      if (!modeRecord_.record(signal)) return;
      // Dropped here, not when the main loop gets to it: an answer read
      // from now on (a read that made the engine announce its mode ends by
      // looking the mode up) already holds the announcement.
      known_.reset();
      dispatchAsyncMain([this, token] {
        if (!token.expired()) tell(FrameworkChange::currentInputMethod);
      });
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
      return sourcesOfEngine(*current);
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

  // While observed, what the daemon and the engines announce keeps the
  // answer: a query then costs no round trip (an engine's mode costs one to
  // the engine's own process besides). Any announcement since the answer
  // was read, or one that waits unread, makes the next query ask again.
  std::optional<InputMethod> currentInputMethod() override {
    if (known_ && knownHolds()) return known_;
    CurrentReading reading = readCurrentInputMethod();
    if (reading.certain && !observers_.empty() && !lost_) known_ = reading.method;
    return reading.method;
  }

  bool selectInputMethod(const std::string& name) override {
    known_.reset();
    // A later request calls off the mode an earlier one still waits to set.
    modeOnceEngineSet_ = {};
    std::optional<EngineAndMode> wanted = parseModeName(name);
    if (!wanted) return setGlobalEngine(name);
    if (!setModedGlobalEngine(*wanted)) return false;
    return putInMode(*wanted->engine, *wanted->mode);
  }

  Registration observe(std::function<void(FrameworkChange)> handler) override {
    return observers_.add(std::move(handler));
  }

  ~IBusFramework() override { *alive_ = false; }

 private:
  struct CurrentReading {
    std::optional<InputMethod> method;
    // False when an engine's mode could not be read and its script mode
    // stands in for it.
    bool certain = false;
  };

  CurrentReading readCurrentInputMethod() {
    // The engine with modes that was current last time is looked for
    // together with the global engine: while it stays current, one round
    // trip reads both.
    const ModedEngine* guess = lastModedEngine_;
    std::vector<dbus::Message> requests;
    requests.push_back(globalEngineRequest());
    if (guess != nullptr) appendLocateRequests(*guess, requests);
    std::vector<dbus::Message> replies = bus_->callPipelined(std::move(requests));
    std::optional<InputMethod> engine = readGlobalEngine(replies[0].get());
    if (!engine) return {};
    const ModedEngine* moded = findModedEngine(engine->name);
    lastModedEngine_ = moded;
    if (moded == nullptr) return {engine, true};
    watchModes();
    std::optional<EngineInstance> instance =
        moded == guess ? engineFrom(*moded, replies[1].get(), replies[2].get())
                       : locateEngine(*moded);
    const EngineMode* mode = nullptr;
    if (instance) {
      std::optional<InputModeProperty> shown = readMode(*instance);
      if (shown) mode = modeShown(*moded, *shown);
    }
    // An engine whose mode cannot be read (it did not answer in time, or
    // shows a mode not known here) reads as its own name, its script mode:
    // what the user chose the engine for. What the keys type is then not
    // known; selecting that name again reads the mode anew before it
    // toggles anything.
    return {describeMode(*engine, *moded, mode != nullptr ? *mode : moded->modes.front()),
            mode != nullptr};
  }

  // Whether the answer kept is current: observed, and nothing waits that the
  // main loop has not handled yet (a signal just in, or a process that asks
  // without running its loop).
  bool knownHolds() const { return !observers_.empty() && !lost_ && bus_->isIdle(); }

  void notify(FrameworkChange change) {
    known_.reset();
    tell(change);
  }

  // A change of the current source is read at once, between queries, while
  // somebody observes: the next query then finds the answer known.
  void tell(FrameworkChange change) {
    std::weak_ptr<bool> token = alive_;
    observers_.notify(change);
    if (token.expired() || change != FrameworkChange::currentInputMethod) return;
    if (!known_ && !observers_.empty() && !lost_) currentInputMethod();
  }

  void unsubscribe() {
    engineChanged_.reset();
    configChanged_.reset();
    configStarted_.reset();
  }

  void subscribe() {
    watchModes();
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
        kConfigName, [this](const std::string&) { notify(FrameworkChange::enabledInputMethods); });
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

  bool setGlobalEngine(const std::string& name) {
    dbus::Message request =
        dbus::methodCall(kIBusName, kIBusPath, kIBusInterface, "SetGlobalEngine");
    if (!request || !dbus::appendString(request.get(), name)) return false;
    // The reply comes once the daemon has made the engine global, or with
    // "Cannot find engine" for a name it does not have. A daemon that does
    // not answer still gets it, to carry out last when it goes on.
    return static_cast<bool>(bus_->callDelivering(std::move(request)));
  }

  // As setGlobalEngine(). A daemon that does not answer in time (stopped)
  // carries the switch out when it goes on, and the engine then starts in
  // the mode it starts in: its reply to this very request puts the engine
  // in the mode asked for, unless a later request came meanwhile or the
  // global engine is another by then.
  bool setModedGlobalEngine(const EngineAndMode& wanted) {
    dbus::Message request =
        dbus::methodCall(kIBusName, kIBusPath, kIBusInterface, "SetGlobalEngine");
    if (!request || !dbus::appendString(request.get(), wanted.engine->engine)) return false;
    dbus::Message reply = bus_->callDeliveringThen(
        std::move(request), modeOnceEngineSet_, [this, wanted](DBusMessage* late) {
          modeOnceEngineSet_ = {};
          std::optional<InputMethod> engine = late != nullptr ? globalEngine() : std::nullopt;
          if (engine && engine->name == wanted.engine->engine)
            putInMode(*wanted.engine, *wanted.mode);
        });
    return static_cast<bool>(reply);
  }

  // ---- engine modes ---------------------------------------------------------

  // The engines send their properties to no one in particular: a match rule
  // brings them here too. Asked for once, when first needed, and kept for
  // the connection's life.
  void watchModes() {
    if (registerProperties_ && updateProperty_) return;
    auto nothing = [](DBusMessage*) {};
    if (!registerProperties_)
      registerProperties_ = bus_->subscribe(kIBusEngineInterface, "RegisterProperties", nothing);
    if (!updateProperty_)
      updateProperty_ = bus_->subscribe(kIBusEngineInterface, "UpdateProperty", nothing);
  }

  // The engine object that serves `moded` now. Its process owns the
  // engine's bus name; the name's owner and the list of its engine objects
  // are asked for together, and the list counts only when it came from
  // that owner.
  std::optional<EngineInstance> locateEngine(const ModedEngine& moded) {
    watchModes();
    std::vector<dbus::Message> requests;
    appendLocateRequests(moded, requests);
    std::vector<dbus::Message> replies = bus_->callPipelined(std::move(requests));
    return engineFrom(moded, replies[0].get(), replies[1].get());
  }

  static void appendLocateRequests(const ModedEngine& moded, std::vector<dbus::Message>& requests) {
    dbus::Message owner =
        dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    if (owner && !dbus::appendString(owner.get(), moded.busName)) owner.reset();
    requests.push_back(std::move(owner));
    requests.push_back(dbus::methodCall(moded.busName, moded.objectFolder,
                                        DBUS_INTERFACE_INTROSPECTABLE, "Introspect"));
  }

  // The engine object, from the replies to appendLocateRequests().
  std::optional<EngineInstance> engineFrom(const ModedEngine& moded, DBusMessage* ownerReply,
                                           DBusMessage* listReply) {
    if (ownerReply == nullptr || listReply == nullptr) return std::nullopt;
    std::optional<std::string> owner = dbus::Reader(ownerReply).readString();
    const char* lister = dbus_message_get_sender(listReply);
    if (!owner || lister == nullptr || *owner != lister) return std::nullopt;
    std::optional<std::string> xml = dbus::Reader(listReply).readString();
    if (!xml) return std::nullopt;
    std::string path = currentEngineObject(moded, engineObjectNames(*xml));
    if (path.empty()) return std::nullopt;
    return EngineInstance{*owner, path};
  }

  // A call to the engine object, which goes on until the engine's
  // announcement makes `announced` hold, within the call's bound: IBus
  // forwards an engine's replies and its broadcast signals through queues
  // of their own, so what the engine announced before it replied may come
  // after the reply. True when the engine itself replied.
  bool callEngine(const EngineInstance& instance, dbus::Message request,
                  const std::function<bool()>& announced) {
    if (!request) return false;
    dbus::Message reply = bus_->callAwaiting(std::move(request), announced);
    const char* sender = reply ? dbus_message_get_sender(reply.get()) : nullptr;
    return sender != nullptr && instance.owner == sender;
  }

  // The mode property the engine object last announced. When it has
  // announced nothing since this connection listens (this process started
  // after the engine did), it is asked to announce it again: an engine
  // registers its properties each time it gains the focus, for the panel,
  // and no other call makes it tell its mode. IBus makes its global engine
  // serve the focused input context, so the engine had the focus already;
  // what it does on FocusIn beyond that is to show its preedit again.
  std::optional<InputModeProperty> readMode(const EngineInstance& instance) {
    if (auto known = modeRecord_.lookup(instance.owner, instance.path)) return known;
    dbus::Message request =
        dbus::methodCall(instance.owner, instance.path, kIBusEngineInterface, "FocusIn");
    // The engine announces its properties before it replies.
    auto announced = [&] { return modeRecord_.lookup(instance.owner, instance.path).has_value(); };
    if (!callEngine(instance, std::move(request), announced)) return std::nullopt;
    return modeRecord_.lookup(instance.owner, instance.path);
  }

  bool activateProperty(const EngineInstance& instance, const std::string& key,
                        const std::function<bool()>& announced) {
    dbus::Message request =
        dbus::methodCall(instance.owner, instance.path, kIBusEngineInterface, "PropertyActivate");
    const char* name = key.c_str();
    dbus_uint32_t checked = 1;
    if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &name,
                                              DBUS_TYPE_UINT32, &checked, DBUS_TYPE_INVALID))
      return false;
    return callEngine(instance, std::move(request), announced);
  }

  // Puts the current engine in `wanted`. True once the engine announced
  // that mode.
  bool putInMode(const ModedEngine& moded, const EngineMode& wanted) {
    std::optional<EngineInstance> instance = locateEngine(moded);
    if (!instance) return false;
    std::optional<InputModeProperty> shown = readMode(*instance);
    const EngineMode* now = shown ? modeShown(moded, *shown) : nullptr;
    if (now == &wanted) return true;
    // A toggle is only pressed from a mode that is known: pressed blind it
    // could leave the very mode asked for.
    if (moded.activationToggles && now == nullptr) return false;
    std::string key = moded.activationToggles ? "InputMode" : wanted.activationKey;
    // The engine announces its new mode before it replies; the switch is
    // done once that announcement is here.
    auto inWantedMode = [&] {
      std::optional<InputModeProperty> shown = modeRecord_.lookup(instance->owner, instance->path);
      return shown && modeShown(moded, *shown) == &wanted;
    };
    return activateProperty(*instance, key, inWantedMode) && inWantedMode();
  }

  static dbus::Message globalEngineRequest() {
    dbus::Message request = dbus::methodCall(kIBusName, kIBusPath, kPropertiesInterface, "Get");
    if (request && (!dbus::appendString(request.get(), kIBusInterface) ||
                    !dbus::appendString(request.get(), "GlobalEngine")))
      request.reset();
    return request;
  }

  // "No global engine." is an error reply: no current engine.
  static std::optional<InputMethod> readGlobalEngine(DBusMessage* reply) {
    if (reply == nullptr) return std::nullopt;
    dbus::Reader reader(reply);
    return readEngineDescription(reader);
  }

  std::optional<InputMethod> globalEngine() {
    dbus::Message request = globalEngineRequest();
    if (!request) return std::nullopt;
    dbus::Message reply = bus_->call(std::move(request));
    return readGlobalEngine(reply.get());
  }

  std::unique_ptr<dbus::Connection> bus_;
  bool lost_ = false;
  FrameworkObserverSet observers_{[this] { subscribe(); }, [this] { unsubscribe(); }};
  Registration engineChanged_;
  Registration configChanged_;
  Registration configStarted_;
  EngineModeRecord modeRecord_;
  const ModedEngine* lastModedEngine_ = nullptr;
  // The daemon's late reply to a switch to an engine with modes.
  Registration modeOnceEngineSet_;
  std::optional<InputMethod> known_;
  Registration registerProperties_;
  Registration updateProperty_;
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
