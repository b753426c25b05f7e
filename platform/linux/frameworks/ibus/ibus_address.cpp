// Where IBus listens: its daemon writes the address of its own bus to a file
// named after the machine and the display.

#include <dbus/dbus.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux/frameworks/ibus/ibus.h"
#include "platform/linux/xdg.h"

namespace platform::linux_backend {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The file the daemon writes its address to: named after the machine and
// the display the session runs on, as IBus's own clients compute it.
std::string addressFilePath() {
  std::string explicitFile = environment("IBUS_ADDRESS_FILE");
  if (!explicitFile.empty()) return explicitFile;
  std::string host = "unix";
  std::string displayNumber = "0";
  std::string wayland = environment("WAYLAND_DISPLAY");
  if (!wayland.empty()) {
    displayNumber = wayland;
  } else {
    std::string display = environment("DISPLAY");
    size_t colon = display.find(':');
    if (colon != std::string::npos) {
      if (colon > 0) host = display.substr(0, colon);
      size_t dot = display.find('.', colon + 1);
      displayNumber =
          display.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
    }
  }
  char* machine = dbus_try_get_local_machine_id(nullptr);
  if (machine == nullptr) return "";
  std::string machineId = machine;
  dbus_free(machine);
  std::string config = userConfigDirectory();
  if (config.empty()) return "";
  return config + "/ibus/bus/" + machineId + "-" + host + "-" + displayNumber;
}

}  // namespace

std::string ibusAddress() {
  std::string address = environment("IBUS_ADDRESS");
  if (!address.empty()) return address;
  std::ifstream file(addressFilePath());
  std::string line;
  long pid = -1;
  while (std::getline(file, line)) {
    if (line.rfind("IBUS_ADDRESS=", 0) == 0) address = line.substr(13);
    if (line.rfind("IBUS_DAEMON_PID=", 0) == 0) pid = std::strtol(line.c_str() + 16, nullptr, 10);
  }
  // The file outlives a daemon that died; its address then leads nowhere.
  if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return "";
  return address;
}

}  // namespace platform::linux_backend
