/*
 * Reads the environment afresh on each call, without checking that the folder exists.
 */
#include "platform/linux/xdg.h"

#include <cstdlib>

namespace platform::linux_backend {

std::string userConfigDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  // An empty HOME would otherwise give "/.config", at the filesystem root.
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return "";
}

}  // namespace platform::linux_backend
