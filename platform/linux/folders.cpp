// The XDG base directories: state and logs under $XDG_STATE_HOME.

#include <stdlib.h>
#include <unistd.h>

#include "platform/linux_hosted/backend_folders.h"
#include "platform/paths.h"

namespace platform {

// A relative XDG_STATE_HOME is invalid and ignored, as the base-directory
// rules say.
std::string stateDirectory() {
  const char* configured = ::getenv("XDG_STATE_HOME");
  std::string path = configured != nullptr ? configured : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path[0] != '/') return homeDirectory() + "/.local/state";
  return path;
}

// Every folder created on the way is the user's alone; what exists already
// keeps its mode. A failure shows when the log is opened.
std::string logDirectory(std::string_view application) {
  std::string directory = stateDirectory() + "/" + std::string(application);
  createOwnerOnlyDirectories(directory);
  return directory;
}

std::string fallbackTemporaryFolderName() { return "zorvel-" + std::to_string(::geteuid()); }

}  // namespace platform
