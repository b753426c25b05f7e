// The Fcitx5 desktop as its user drives it: input methods are switched
// through Fcitx5's controller as the user's hot key or fcitx5-remote would,
// and the group's items edited as Fcitx5's settings do, over a connection of
// the driver's own, never through the layer under test.
//
// One daemon serves every test of a session (scripts/im-session fcitx5), so
// each driver starts by putting back the session's group and its first
// input method.

#include <cstdlib>
#include <sstream>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/fcitx5/fcitx5.h"
#include "platform/linux/test_support/enabled_list.h"
#include "testing/desktop_driver.h"

namespace testing_support {

namespace {

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::fcitx5ControllerCall;

constexpr int kUserTimeoutMs = 5000;  // a person waits longer than a switcher

// The input methods the session enabled, in order (scripts/im-session).
std::vector<std::string> sessionInputMethods() {
  std::vector<std::string> names;
  const char* listed = std::getenv("IM_SESSION_ENGINES");
  std::istringstream words(listed != nullptr ? listed : "keyboard-us hangul");
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

// SetInputMethodGroupInfo(s group, s layout, a(ss) items as name and layout).
bool appendGroup(DBusMessage* message, const std::string& group, const std::string& layout,
                 const std::vector<std::string>& items) {
  DBusMessageIter iter, array;
  const char* groupText = group.c_str();
  const char* layoutText = layout.c_str();
  dbus_message_iter_init_append(message, &iter);
  if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &groupText) ||
      !dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &layoutText) ||
      !dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(ss)", &array))
    return false;
  const char* noLayout = "";
  for (const auto& item : items) {
    const char* name = item.c_str();
    DBusMessageIter entry;
    if (!dbus_validate_utf8(name, nullptr) ||
        !dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &noLayout) ||
        !dbus_message_iter_close_container(&array, &entry)) {
      dbus_message_iter_abandon_container(&iter, &array);
      return false;
    }
  }
  return dbus_message_iter_close_container(&iter, &array);
}

class Fcitx5Driver final : public DesktopDriver {
 public:
  Fcitx5Driver() {
    std::vector<std::string> names = sessionInputMethods();
    if (enabledIds() != names) writeGroup(names);
    if (!names.empty() && currentId() != names.front()) selectAsUser(names.front());
  }

  std::string koreanInputMethod() const override { return "hangul"; }
  std::string englishLayout() const override { return "keyboard-us"; }
  std::string unknownId() const override { return "keyboard-no-such-layout"; }

  std::vector<std::string> enabledIds() override {
    std::string group = currentGroup();
    if (group.empty()) return {};
    dbus::Message request = fcitx5ControllerCall("InputMethodGroupInfo");
    if (!request || !dbus::appendString(request.get(), group)) return {};
    dbus::Message reply = call(std::move(request));
    if (!reply) return {};
    return platform::linux_backend::readFcitx5GroupItems(reply.get())
        .value_or(std::vector<std::string>{});
  }

  // As the user's hot key: the group's first item by deactivating, any
  // other by name. Fcitx5 ignores a name it cannot select, so the outcome
  // is read back.
  bool selectAsUser(const std::string& id) override {
    std::vector<std::string> items = enabledIds();
    bool first = !items.empty() && items.front() == id;
    dbus::Message request = fcitx5ControllerCall(first ? "Deactivate" : "SetCurrentIM");
    if (!request || (!first && !dbus::appendString(request.get(), id))) return false;
    if (!call(std::move(request))) return false;
    return currentId() == id;
  }

  std::string currentId() override {
    dbus::Message reply = call(fcitx5ControllerCall("CurrentInputMethod"));
    if (!reply) return "";
    return dbus::Reader(reply.get()).readString().value_or("");
  }

  bool setEnabled(const std::string& id, bool enabled) override {
    std::optional<std::vector<std::string>> items = listWithEnabled(enabledIds(), id, enabled);
    return !items || writeGroup(*items);
  }

  bool setMainScreen(const std::optional<platform::Rect>&) override { return false; }
  bool setFrontmost(const std::optional<pid_t>&) override { return false; }

 private:
  std::string currentGroup() {
    dbus::Message reply = call(fcitx5ControllerCall("CurrentInputMethodGroup"));
    if (!reply) return "";
    return dbus::Reader(reply.get()).readString().value_or("");
  }

  // The group's keyboard layout, kept as it was when its items change.
  std::string groupLayout(const std::string& group) {
    dbus::Message request = fcitx5ControllerCall("InputMethodGroupInfo");
    if (!request || !dbus::appendString(request.get(), group)) return "";
    dbus::Message reply = call(std::move(request));
    if (!reply) return "";
    return dbus::Reader(reply.get()).readString().value_or("");
  }

  // What Fcitx5's settings do: the group goes to the daemon, which keeps it
  // and saves the user's profile.
  bool writeGroup(const std::vector<std::string>& items) {
    std::string group = currentGroup();
    if (group.empty()) return false;
    dbus::Message request = fcitx5ControllerCall("SetInputMethodGroupInfo");
    if (!request || !appendGroup(request.get(), group, groupLayout(group), items)) return false;
    return static_cast<bool>(call(std::move(request)));
  }

  // The session bus outlives a restarted daemon, but not a lost connection.
  dbus::Message call(dbus::Message request) {
    if (!bus_ || !bus_->isConnected()) {
      bus_ = dbus::Connection::openSessionBus();
      if (!bus_) return nullptr;
    }
    return bus_->call(std::move(request), kUserTimeoutMs);
  }

  std::unique_ptr<dbus::Connection> bus_;
};

}  // namespace

std::unique_ptr<DesktopDriver> makeFcitx5DesktopDriver() {
  return std::make_unique<Fcitx5Driver>();
}

}  // namespace testing_support
