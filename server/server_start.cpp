#include <fcntl.h>
#include <spawn.h>

#include <string>

#include "platform/paths.h"
#include "server/forwarding.h"

extern char** environ;

namespace server {
namespace {

// Owns the spawn settings for the duration of one spawn.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// The server outlives its starter and must hold none of its descriptors: a
// pipe kept open by it would keep the starter's reader (an editor, a test)
// waiting for an end of output that never comes.
void inheritOnlyStandardStreams(SpawnSettings& settings) {
  short flags = POSIX_SPAWN_SETSID;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  posix_spawn_file_actions_addclosefrom_np(settings.actions(), 3);
#endif
  posix_spawnattr_setflags(settings.attributes(), flags);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(settings.actions(), fd, "/dev/null", O_RDWR, 0);
  }
}

}  // namespace

// The child is never waited for. Its starter is a short-lived zorvel
// invocation, so once that ends the server belongs to init, which reaps it.
void startServer() {
  std::optional<std::string> executable = platform::executablePath();
  if (!executable) return;
  SpawnSettings settings;
  inheritOnlyStandardStreams(settings);
  std::string serveArgument = "--serve";
  char* argv[] = {executable->data(), serveArgument.data(), nullptr};
  pid_t child;
  posix_spawn(&child, executable->c_str(), settings.actions(), settings.attributes(), argv,
              environ);
}

}  // namespace server
