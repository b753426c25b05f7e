// Directories as Foundation reports them for the running user and process.

#include "platform/paths.h"
#include "platform/posix/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/macos/apple_frameworks.h"

namespace platform {
namespace {

std::optional<std::string> text(NSString* string) {
  if (string == nil || string.length == 0) return std::nullopt;
  const char* bytes = string.UTF8String;
  if (bytes == nullptr) return std::nullopt;
  return std::string(bytes);
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// The account's home: it follows CFFIXED_USER_HOME, not HOME.
std::string homeDirectory() {
  std::optional<std::string> home = text(NSHomeDirectory());
  return home ? withoutTrailingSeparators(*home) : std::string("/");
}

// The per-user directory of the account (under /var/folders), unless
// TMPDIR points it at one that others could write to.
std::optional<std::string> temporaryDirectory() {
  std::optional<std::string> directory = text(NSTemporaryDirectory());
  if (!directory) return std::nullopt;
  std::string path = withoutTrailingSeparators(*directory);
  if (!isPrivateDirectory(path)) return std::nullopt;
  return path == "/" ? path : path + "/";
}

std::string stateDirectory() { return homeDirectory() + "/.local/state"; }

std::string logDirectory(std::string_view) { return homeDirectory() + "/Library/Logs"; }

std::optional<std::string> executablePath() {
  std::optional<std::string> path = text(NSBundle.mainBundle.executablePath);
  if (!path || (*path)[0] != '/') return std::nullopt;
  return path;
}

}  // namespace platform
