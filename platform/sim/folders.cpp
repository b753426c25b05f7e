// Where the stand-in keeps what macOS keeps: logs in the user's Library.

#include <unistd.h>

#include "platform/paths.h"
#include "platform/posix/backend_folders.h"

namespace platform {

std::string stateDirectory() { return homeDirectory() + "/.local/state"; }

std::string logDirectory(std::string_view) { return homeDirectory() + "/Library/Logs"; }

std::string fallbackTemporaryFolderName() { return "standin-" + std::to_string(::geteuid()); }

}  // namespace platform
