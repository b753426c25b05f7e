#include "server/socket_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "server/protocol.h"

namespace server {
namespace {

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string socketDirectory() {
  const std::string& path = serverSocketPath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<std::string> socketDirectoryProblem(const std::string& directory) {
  struct stat status {};
  // lstat: a symbolic link could lead anywhere, to a directory of anyone's.
  if (::lstat(directory.c_str(), &status) != 0) return std::nullopt;
  bool isDirectory = S_ISDIR(status.st_mode);
  bool ownedByUs = status.st_uid == ::geteuid();
  bool closedToOthers = (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  if (isDirectory && ownedByUs && closedToOthers) return std::nullopt;
  std::string problem = "mode " + octalMode(status.st_mode);
  if (!isDirectory) problem += ", not a directory";
  if (!ownedByUs) problem += ", owned by user " + std::to_string(status.st_uid);
  return problem;
}

}  // namespace server
