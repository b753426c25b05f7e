/*
 * Derives the directory from the socket path by text alone and leaves judging it to the platform
 * layer.
 */
#include "server/socket_directory.h"

#include "platform/paths.h"
#include "server/protocol.h"

namespace server {

std::string socketDirectory() {
  const std::string& path = serverSocketPath();
  size_t slash = path.rfind('/');
  // Empty without a slash, and also for "/s", whose only slash is at 0.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<std::string> socketDirectoryProblem(const std::string& directory) {
  return platform::ownDirectoryProblem(directory, false);
}

}  // namespace server
