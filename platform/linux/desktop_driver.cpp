// The Linux desktop as its user drives it: engines are switched and the
// preload list edited over a connection of the driver's own to IBus, as an
// IBus panel or its settings would, never through the layer under test.
//
// One daemon serves every test of a session (scripts/im-session), so each
// driver starts by putting back the session's engines and its first engine.

#include "testing/desktop_driver.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/linux/dbus.h"
#include "platform/linux/ibus.h"

namespace testing_support {

namespace {

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::kConfigInterface;
using platform::linux_backend::kConfigName;
using platform::linux_backend::kConfigPath;
using platform::linux_backend::kIBusInterface;
using platform::linux_backend::kIBusName;
using platform::linux_backend::kIBusPath;
using platform::linux_backend::kPropertiesInterface;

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
    if (enabledIds() != engines) writePreloadList(engines);
    if (!engines.empty() && currentId() != engines.front()) selectAsUser(engines.front());
  }

  std::string koreanInputMethod() const override { return "hangul"; }
  std::string englishLayout() const override { return "xkb:us::eng"; }
  std::string unknownId() const override { return "xkb:no:such:engine"; }

  std::vector<std::string> enabledIds() override {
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
    dbus::Message request =
        dbus::methodCall(kIBusName, kIBusPath, kIBusInterface, "SetGlobalEngine");
    if (!request || !dbus::appendString(request.get(), id)) return false;
    return static_cast<bool>(call(std::move(request)));
  }

  std::string currentId() override {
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

  bool setEnabled(const std::string& id, bool enabled) override {
    std::vector<std::string> engines = enabledIds();
    auto found = std::find(engines.begin(), engines.end(), id);
    if (enabled == (found != engines.end())) return true;
    if (enabled) {
      engines.push_back(id);
    } else {
      engines.erase(found);
    }
    return writePreloadList(engines);
  }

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
  dbus::Message call(dbus::Message request) {
    if (!bus_ || !bus_->isConnected()) {
      bus_.reset();
      std::string address = platform::linux_backend::ibusAddress();
      if (address.empty()) return nullptr;
      bus_ = dbus::Connection::open(address);
      if (!bus_) return nullptr;
    }
    return bus_->call(std::move(request), kUserTimeoutMs);
  }

  std::unique_ptr<dbus::Connection> bus_;
};

}  // namespace

// Fcitx5 and GNOME Shell sessions (scripts/im-session fcitx5, gnome) have
// drivers of their own.
std::unique_ptr<DesktopDriver> makeFcitx5DesktopDriver();
std::unique_ptr<DesktopDriver> makeGnomeShellDesktopDriver();

std::unique_ptr<DesktopDriver> makeDesktopDriver() {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  if (framework != nullptr && std::string(framework) == "fcitx5") return makeFcitx5DesktopDriver();
  if (framework != nullptr && std::string(framework) == "gnome")
    return makeGnomeShellDesktopDriver();
  return std::make_unique<IBusDriver>();
}

}  // namespace testing_support
