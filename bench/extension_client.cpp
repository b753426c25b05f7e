// A resident client of the project's GNOME Shell extension, for the
// benchmark: it holds one session-bus connection for its whole life, so a
// switch it makes costs the shell's own activation and one round trip. Each
// line on standard input names a source to Activate; one byte answers it
// once the shell has made it current: "y", or "n" when it did not. Activate
// answers as soon as the shell has the request; where the switch ended, the
// extension's CurrentSourceChanged tells.

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/gnome_shell/gnome_shell.h"

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::kGnomeShellBridgeInterface;
using platform::linux_backend::kGnomeShellBridgeName;
using platform::linux_backend::kGnomeShellBridgePath;

namespace {

constexpr int kActivateTimeoutMs = 2000;

// The extension's CurrentSourceChanged as they arrive, by the number the
// extension gave each: the first one numbered after Activate's reply tells
// where that switch ended.
std::vector<std::pair<uint32_t, std::string>> heard;

bool activate(dbus::Connection& bus, const std::string& id) {
  dbus::Message request = dbus::methodCall(kGnomeShellBridgeName, kGnomeShellBridgePath,
                                           kGnomeShellBridgeInterface, "Activate");
  if (!request || !dbus::appendString(request.get(), id)) return false;
  heard.clear();
  dbus::Message reply = bus.call(std::move(request), kActivateTimeoutMs);
  if (!reply) return false;
  if (!dbus::Reader(reply.get()).readBool().value_or(false)) return true;
  uint32_t replySerial = dbus_message_get_serial(reply.get());
  auto ended = [&]() -> const std::string* {
    for (const auto& [serial, name] : heard) {
      if (serial > replySerial) return &name;
    }
    return nullptr;
  };
  bus.awaitAnnouncement([&] { return ended() != nullptr; }, kActivateTimeoutMs);
  return ended() != nullptr && *ended() == id;
}

}  // namespace

int main() {
  std::unique_ptr<dbus::Connection> bus = dbus::Connection::openSessionBus();
  if (!bus) {
    std::fprintf(stderr, "extension_client: no session bus\n");
    return 1;
  }
  platform::Registration routed =
      bus->subscribe(kGnomeShellBridgeInterface, "CurrentSourceChanged", [](DBusMessage*) {});
  bus->setSignalTap([](DBusMessage* signal) {
    if (dbus_message_is_signal(signal, kGnomeShellBridgeInterface, "CurrentSourceChanged"))
      heard.emplace_back(dbus_message_get_serial(signal),
                         dbus::Reader(signal).readString().value_or(""));
  });
  std::string id;
  while (std::getline(std::cin, id)) {
    std::fputc(activate(*bus, id) ? 'y' : 'n', stdout);
    std::fflush(stdout);
  }
  return 0;
}
