/*
 * Judges whether a directory belongs to this user alone, and creates the missing parts of a path
 * with owner-only access.
 */
#include "platform/posix/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"

namespace platform {

namespace {

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> ownDirectoryProblem(const std::string& directory, bool othersMayEnter) {
  // A path that cannot be examined, such as a missing one, gives nothing, just as a sound
  // directory does.
  struct stat status {};
  // lstat: a symbolic link could lead anywhere, to a directory of anyone's.
  if (::lstat(directory.c_str(), &status) != 0) return std::nullopt;
  bool isDirectory = S_ISDIR(status.st_mode);
  bool ownedByUs = status.st_uid == ::geteuid();
  // Mode 0755 passes when others may enter, as only 0022 is forbidden then; otherwise 0077 is, and
  // it fails.
  mode_t forbidden = othersMayEnter ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
  if (isDirectory && ownedByUs && (status.st_mode & forbidden) == 0) return std::nullopt;
  std::string problem = "mode " + octalMode(status.st_mode);
  if (!isDirectory) problem += ", not a directory";
  if (!ownedByUs) problem += ", owned by user " + std::to_string(status.st_uid);
  return problem;
}

bool isPrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat status {};
  // The separate lstat keeps a missing path from passing as private.
  return ::lstat(path.c_str(), &status) == 0 && !ownDirectoryProblem(path, true);
}

void createOwnerOnlyDirectories(const std::string& directory) {
  // "/a/b" makes "/a", then "/a/b"; starting at 1 skips the root's slash.
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    std::string prefix = directory.substr(0, slash);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

}  // namespace platform
