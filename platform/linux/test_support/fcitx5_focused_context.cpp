// fcitx5-focused-context: holds one focused Fcitx5 input context for a
// private test session (scripts/im-session), as a focused text field of an
// application would. Fcitx5 has a current input method only for a focused
// input context, and the context lives as long as the connection that
// created it, so this process stays until Fcitx5 leaves or it is ended.
//
// Exits 0 when Fcitx5 went away, 1 when it could not create or focus the
// context.

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/fcitx5/fcitx5.h"
#include "platform/main_loop.h"

namespace {

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::kFcitx5ServiceName;

constexpr const char* kInputMethodPath = "/org/freedesktop/portal/inputmethod";
constexpr const char* kInputMethodInterface = "org.fcitx.Fcitx.InputMethod1";
constexpr const char* kInputContextInterface = "org.fcitx.Fcitx.InputContext1";
constexpr int kStartTimeoutMs = 5000;

// CreateInputContext(a(ss) properties): a program name and a display, as a
// toolkit's input-method module sends them.
bool appendClientProperties(DBusMessage* message) {
  const std::pair<const char*, const char*> properties[] = {{"program", "fcitx5-focused-context"},
                                                            {"display", "x11:"}};
  DBusMessageIter iter, array;
  dbus_message_iter_init_append(message, &iter);
  if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(ss)", &array)) return false;
  for (const auto& [key, value] : properties) {
    DBusMessageIter entry;
    if (!dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &value) ||
        !dbus_message_iter_close_container(&array, &entry)) {
      dbus_message_iter_abandon_container(&iter, &array);
      return false;
    }
  }
  return dbus_message_iter_close_container(&iter, &array);
}

std::optional<std::string> createFocusedContext(dbus::Connection& bus) {
  dbus::Message create = dbus::methodCall(kFcitx5ServiceName, kInputMethodPath,
                                          kInputMethodInterface, "CreateInputContext");
  if (!create || !appendClientProperties(create.get())) return std::nullopt;
  dbus::CallError error;
  dbus::Message created = bus.call(std::move(create), kStartTimeoutMs, &error);
  if (!created) {
    std::fprintf(stderr, "fcitx5-focused-context: CreateInputContext: %s\n", error.message.c_str());
    return std::nullopt;
  }
  std::optional<std::string> path = dbus::Reader(created.get()).readString();
  if (!path) return std::nullopt;
  dbus::Message focus =
      dbus::methodCall(kFcitx5ServiceName, *path, kInputContextInterface, "FocusIn");
  if (!bus.call(std::move(focus), kStartTimeoutMs, &error)) {
    std::fprintf(stderr, "fcitx5-focused-context: FocusIn: %s\n", error.message.c_str());
    return std::nullopt;
  }
  return path;
}

}  // namespace

int main() {
  std::unique_ptr<dbus::Connection> bus = dbus::Connection::openSessionBus();
  if (!bus) {
    std::fprintf(stderr, "fcitx5-focused-context: no session bus\n");
    return 1;
  }
  // Subscribed first, so that a daemon leaving right after the context was
  // made is not missed.
  platform::Registration ownerChanged =
      bus->subscribe(DBUS_INTERFACE_DBUS, "NameOwnerChanged", [](DBusMessage* signal) {
        if (dbus::Reader(signal).readString() == kFcitx5ServiceName) platform::stopMainLoop();
      });
  bus->setLostHandler([] { platform::stopMainLoop(); });
  // Fcitx5 takes its name before its front end answers: a daemon that has
  // just started is asked again for a while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!createFocusedContext(*bus)) {
    if (std::chrono::steady_clock::now() >= deadline || !bus->isConnected()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The main loop reads and drops what Fcitx5 sends the context's owner.
  platform::runMainLoop();
  return 0;
}
