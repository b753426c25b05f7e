/*
 * Answers where the user's home, a temporary directory and the running program are, from the
 * environment and /proc. Temporary directories come back with a trailing slash, the home directory
 * without one. Nothing is cached, so a changed variable counts from the next call.
 */
#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// A directory this user owns, reached without a symbolic link, that no one
// else can write to.
bool isPrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat status;
  // lstat, not stat, so a symbolic link is judged as a link and refused.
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

// "/home/a//" gives "/home/a"; an unset or empty HOME gives "/".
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
  // An existing directory is accepted here because an earlier call may have made it; the check
  // below then decides on its owner and mode.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateDirectory(fallback)) return std::nullopt;
  return withSeparator(fallback);
}

std::optional<std::string> executablePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a long path without an error, so a full buffer counts as failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace platform
