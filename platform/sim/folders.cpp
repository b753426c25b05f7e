// Where the stand-in keeps what macOS keeps: logs in the user's Library.

#include <unistd.h>

#include "platform/linux_hosted/backend_folders.h"
#include "platform/paths.h"

namespace platform {

std::string stateDirectory() { return homeDirectory() + "/.local/state"; }

std::string logDirectory(std::string_view) { return homeDirectory() + "/Library/Logs"; }

std::string fallbackTemporaryFolderName() { return "sim-" + std::to_string(::geteuid()); }

}  // namespace platform
