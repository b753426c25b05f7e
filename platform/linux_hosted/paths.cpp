#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#else
#include <sys/auxv.h>
#endif

#include <cerrno>
#include <vector>

#include "platform/linux_hosted/backend_folders.h"
#include "platform/posix/private_directory.h"

namespace platform {

namespace {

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
  std::string fallback = "/tmp/" + fallbackTemporaryFolderName();
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateDirectory(fallback)) return std::nullopt;
  return withSeparator(fallback);
}

namespace {

#ifdef __APPLE__
// dyld keeps the path given to exec; it may name a symbolic link.
std::optional<std::string> startedAs() {
  uint32_t size = PATH_MAX;
  std::vector<char> buffer(size);
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    // Too short: `size` now holds the length it needs.
    buffer.resize(size);
    if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  }
  if (buffer[0] == '\0') return std::nullopt;
  return std::string(buffer.data());
}
#else
// The kernel keeps the path given to exec in the auxiliary vector.
std::optional<std::string> startedAs() {
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') return std::nullopt;
  return std::string(started);
}
#endif

}  // namespace

// The path given to exec, as the target platform reports the executable: the
// kernel's own link (/proc/self/exe) follows a rename, and a server renamed
// aside by an install would otherwise go on restarting the old file.
std::optional<std::string> executablePath() {
  std::optional<std::string> started = startedAs();
  if (!started) return std::nullopt;
  std::string path = std::move(*started);
  if (path[0] == '/') return path;
  // A relative path is relative to the directory the program started in;
  // neither program ever changes its working directory, so that is the
  // current one.
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return std::nullopt;
  if (path.starts_with("./")) path.erase(0, 2);
  return std::string(directory) + "/" + path;
}

}  // namespace platform
