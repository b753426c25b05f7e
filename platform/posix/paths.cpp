#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// A directory this user owns, reached without a symbolic link, that no one
// else can write to.
bool isPrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string withSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::optional<std::string> privateDirectoryFromEnvironment(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!isPrivateDirectory(path)) return std::nullopt;
  return withSeparator(path);
}

}  // namespace

std::string homeDirectory() {
  const char* home = ::getenv("HOME");
  std::string path = home != nullptr ? home : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

std::optional<std::string> temporaryDirectory() {
  if (auto directory = privateDirectoryFromEnvironment("TMPDIR")) return directory;
  if (auto directory = privateDirectoryFromEnvironment("XDG_RUNTIME_DIR")) return directory;
  std::string fallback = "/tmp/standin-" + std::to_string(::geteuid());
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateDirectory(fallback)) return std::nullopt;
  return withSeparator(fallback);
}

namespace {

// The working directory at start-up, for a program started by a relative
// path. Read before main() runs, while it is surely the one the path was
// relative to.
const std::string startDirectory = [] {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}();

}  // namespace

// The path given to exec, as the target platform reports the executable: the
// kernel's own link (/proc/self/exe) follows a rename, and a server renamed
// aside by an install would otherwise go on restarting the old file.
std::optional<std::string> executablePath() {
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') return std::nullopt;
  std::string path = started;
  if (path[0] == '/') return path;
  if (startDirectory.empty()) return std::nullopt;
  if (path.starts_with("./")) path.erase(0, 2);
  return startDirectory + "/" + path;
}

}  // namespace platform
