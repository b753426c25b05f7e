// The Linux desktop as its user drives it: engines are switched and the
// preload list edited over a connection of the driver's own to IBus, as an
// IBus panel or its settings would, never through the layer under test.
//
// One daemon serves every test of a session (scripts/im-session), so each
// driver starts by putting back the session's engines and its first engine.
//
// An engine that keeps a mode of its own ("hangul", "hangul@latin") is put
// in its mode as the user does through the panel's menu: by activating the
// engine's property. Its mode is read as the panel learns it, from the
// properties the engine registers when it gains the focus.

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/ibus/ibus.h"
#include "platform/linux/frameworks/ibus/ibus_engine_modes.h"
#include "platform/linux/test_support/enabled_list.h"
#include "testing/desktop_driver.h"

namespace testing_support {

namespace {

namespace dbus = platform::linux_backend::dbus;
using platform::Registration;
using platform::linux_backend::EngineAndMode;
using platform::linux_backend::EngineMode;
using platform::linux_backend::EngineModeRecord;
using platform::linux_backend::engineObjectNames;
using platform::linux_backend::findModedEngine;
using platform::linux_backend::InputModeProperty;
using platform::linux_backend::kConfigInterface;
using platform::linux_backend::kConfigName;
using platform::linux_backend::kConfigPath;
using platform::linux_backend::kIBusEngineInterface;
using platform::linux_backend::kIBusInterface;
using platform::linux_backend::kIBusName;
using platform::linux_backend::kIBusPath;
using platform::linux_backend::kPropertiesInterface;
using platform::linux_backend::ModedEngine;
using platform::linux_backend::modeShown;
using platform::linux_backend::modeSourceName;
using platform::linux_backend::parseModeName;

constexpr int kUserTimeoutMs = 5000;  // a person waits longer than a switcher

// The engines the session enabled, in order (scripts/im-session).
std::vector<std::string> sessionEngines() {
  std::vector<std::string> engines;
  const char* listed = std::getenv("IM_SESSION_ENGINES");
  std::istringstream words(listed != nullptr ? listed : "xkb:us::eng hangul");
  for (std::string engine; words >> engine;) engines.push_back(engine);
  return engines;
}

class IBusDriver final : public DesktopDriver {
 public:
  IBusDriver() {
    std::vector<std::string> engines = sessionEngines();
    if (preloadList() != engines) writePreloadList(engines);
    if (!engines.empty() && currentId() != engines.front()) selectAsUser(engines.front());
  }

  std::string koreanInputMethod() const override { return "hangul"; }
  std::string englishLayout() const override { return "xkb:us::eng"; }
  std::string unknownId() const override { return "xkb:no:such:engine"; }

  // The enabled engines, each once per mode where it keeps modes.
  std::vector<std::string> enabledIds() override {
    std::vector<std::string> ids;
    for (const std::string& engine : preloadList()) {
      ids.push_back(engine);
      if (const ModedEngine* moded = findModedEngine(engine))
        for (const EngineMode& mode : moded->modes)
          if (!mode.suffix.empty()) ids.push_back(modeSourceName(*moded, mode));
    }
    return ids;
  }

  std::vector<std::string> preloadList() {
    dbus::Message request =
        dbus::methodCall(kConfigName, kConfigPath, kConfigInterface, "GetValue");
    if (!request || !dbus::appendString(request.get(), "general") ||
        !dbus::appendString(request.get(), "preload-engines"))
      return {};
    dbus::Message reply = call(std::move(request));
    if (!reply) return {};
    return dbus::Reader(reply.get()).readStrings().value_or(std::vector<std::string>{});
  }

  bool selectAsUser(const std::string& id) override {
    std::optional<EngineAndMode> moded = parseModeName(id);
    dbus::Message request =
        dbus::methodCall(kIBusName, kIBusPath, kIBusInterface, "SetGlobalEngine");
    if (!request || !dbus::appendString(request.get(), moded ? moded->engine->engine : id))
      return false;
    if (!call(std::move(request))) return false;
    if (!moded) return true;
    const EngineMode* now = currentMode(*moded->engine);
    if (now == moded->mode) return true;
    if (now == nullptr && moded->engine->activationToggles) return false;
    request = dbus::methodCall(owner_, path_, kIBusEngineInterface, "PropertyActivate");
    std::string key =
        moded->engine->activationToggles ? std::string("InputMode") : moded->mode->activationKey;
    const char* name = key.c_str();
    dbus_uint32_t checked = 1;
    if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &name,
                                              DBUS_TYPE_UINT32, &checked, DBUS_TYPE_INVALID))
      return false;
    return call(std::move(request)) && currentMode(*moded->engine) == moded->mode;
  }

  std::string currentId() override {
    std::string engine = globalEngine();
    const ModedEngine* moded = findModedEngine(engine);
    if (moded == nullptr) return engine;
    const EngineMode* mode = currentMode(*moded);
    return mode != nullptr ? modeSourceName(*moded, *mode) : engine + "@?";
  }

 private:
  // The mode the engine's newest object announces when it gains the focus.
  const EngineMode* currentMode(const ModedEngine& moded) {
    if (!listening()) return nullptr;
    dbus::Message request = dbus::methodCall(moded.busName, moded.objectFolder,
                                             DBUS_INTERFACE_INTROSPECTABLE, "Introspect");
    dbus::Message reply = call(std::move(request));
    if (!reply) return nullptr;
    std::vector<std::string> names =
        engineObjectNames(dbus::Reader(reply.get()).readString().value_or(""));
    if (names.empty()) return nullptr;
    auto newest = std::max_element(names.begin(), names.end(), [](const auto& a, const auto& b) {
      return std::stoul(a) < std::stoul(b);
    });
    const char* owner = dbus_message_get_sender(reply.get());
    if (owner == nullptr) return nullptr;
    owner_ = owner;
    path_ = moded.objectFolder + "/" + *newest;
    // The announcement this FocusIn makes, which IBus may hand over after
    // the engine's reply.
    uint64_t before = announcements_;
    if (!connected() || !bus_->callAwaiting(
                            dbus::methodCall(owner_, path_, kIBusEngineInterface, "FocusIn"),
                            [&] { return announcements_ > before; }, kUserTimeoutMs))
      return nullptr;
    std::optional<InputModeProperty> shown = record_.lookup(owner_, path_);
    return shown ? modeShown(moded, *shown) : nullptr;
  }

  // The engine's announcements reach this driver's connection.
  bool listening() {
    if (!connected()) return false;
    if (!registerProperties_) {
      bus_->setSignalTap([this](DBusMessage* signal) {
        record_.record(signal);
        const char* sender = dbus_message_get_sender(signal);
        const char* path = dbus_message_get_path(signal);
        if (sender != nullptr && owner_ == sender && path != nullptr && path_ == path &&
            record_.lookup(owner_, path_))
          ++announcements_;
      });
      registerProperties_ =
          bus_->subscribe(kIBusEngineInterface, "RegisterProperties", [](DBusMessage*) {});
    }
    return static_cast<bool>(registerProperties_);
  }

  std::string globalEngine() {
    dbus::Message request = dbus::methodCall(kIBusName, kIBusPath, kPropertiesInterface, "Get");
    if (!request || !dbus::appendString(request.get(), kIBusInterface) ||
        !dbus::appendString(request.get(), "GlobalEngine"))
      return "";
    dbus::Message reply = call(std::move(request));
    if (!reply) return "";
    // ("IBusEngineDesc", attachments, name, …)
    dbus::Reader reader(reply.get());
    std::optional<dbus::Reader> fields = reader.enter();
    if (!fields || !fields->readString() || !fields->skip()) return "";
    return fields->readString().value_or("");
  }

 public:
  // A mode is turned off or on with its engine.
  bool setEnabled(const std::string& source, bool enabled) override {
    std::optional<EngineAndMode> moded = parseModeName(source);
    std::string id = moded ? moded->engine->engine : source;
    std::optional<std::vector<std::string>> engines = listWithEnabled(preloadList(), id, enabled);
    return !engines || writePreloadList(*engines);
  }

  // SetGlobalEngine takes any installed engine, enabled or not.
  bool refusesDisabledSources() const override { return false; }

  bool setMainScreen(const std::optional<platform::Rect>&) override { return false; }
  bool setFrontmost(const std::optional<pid_t>&) override { return false; }

 private:
  // What IBus's settings do: the list goes to IBus's configuration, which
  // stores it and tells every client of IBus.
  bool writePreloadList(const std::vector<std::string>& engines) {
    dbus::Message request =
        dbus::methodCall(kConfigName, kConfigPath, kConfigInterface, "SetValue");
    if (!request || !dbus::appendString(request.get(), "general") ||
        !dbus::appendString(request.get(), "preload-engines") ||
        !dbus::appendStringsVariant(request.get(), engines))
      return false;
    return static_cast<bool>(call(std::move(request)));
  }

  // The daemon may have been restarted since the last call.
  bool connected() {
    if (bus_ && bus_->isConnected()) return true;
    registerProperties_.reset();
    bus_.reset();
    std::string address = platform::linux_backend::ibusAddress();
    if (address.empty()) return false;
    bus_ = dbus::Connection::open(address);
    return static_cast<bool>(bus_);
  }

  dbus::Message call(dbus::Message request) {
    if (!connected()) return nullptr;
    return bus_->call(std::move(request), kUserTimeoutMs);
  }

  std::unique_ptr<dbus::Connection> bus_;
  EngineModeRecord record_;
  uint64_t announcements_ = 0;  // of its mode, by the engine object path_
  Registration registerProperties_;
  std::string owner_;
  std::string path_;
};

}  // namespace

std::unique_ptr<DesktopDriver> makeIBusDesktopDriver() { return std::make_unique<IBusDriver>(); }

}  // namespace testing_support
