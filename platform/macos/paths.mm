// Directories as Foundation reports them for the running user and process.

#include "platform/paths.h"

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

// A directory this user owns that no one else can write to; the final
// component must not be a symbolic link.
bool isPrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

std::optional<std::string> executablePath() {
  std::optional<std::string> path = text(NSBundle.mainBundle.executablePath);
  if (!path || (*path)[0] != '/') return std::nullopt;
  return path;
}

}  // namespace platform
