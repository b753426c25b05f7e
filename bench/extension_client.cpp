// A resident client of the project's GNOME Shell extension, for the
// benchmark: it holds one session-bus connection for its whole life, so a
// switch it makes costs the shell's own activation and one round trip. Each
// line on standard input names a source to Activate; one byte answers it
// once the shell has made it current: "y", or "n" when it did not.

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/gnome_shell/gnome_shell.h"

namespace dbus = platform::linux_backend::dbus;
using platform::linux_backend::kGnomeShellBridgeInterface;
using platform::linux_backend::kGnomeShellBridgeName;
using platform::linux_backend::kGnomeShellBridgePath;

namespace {

constexpr int kActivateTimeoutMs = 2000;

bool activate(dbus::Connection& bus, const std::string& id) {
  dbus::Message request = dbus::methodCall(kGnomeShellBridgeName, kGnomeShellBridgePath,
                                           kGnomeShellBridgeInterface, "Activate");
  if (!request || !dbus::appendString(request.get(), id)) return false;
  return static_cast<bool>(bus.call(std::move(request), kActivateTimeoutMs));
}

}  // namespace

int main() {
  std::unique_ptr<dbus::Connection> bus = dbus::Connection::openSessionBus();
  if (!bus) {
    std::fprintf(stderr, "extension_client: no session bus\n");
    return 1;
  }
  std::string id;
  while (std::getline(std::cin, id)) {
    std::fputc(activate(*bus, id) ? 'y' : 'n', stdout);
    std::fflush(stdout);
  }
  return 0;
}
