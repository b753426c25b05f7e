// Child processes with posix_spawn. The child inherits nothing but its
// standard descriptors: where the platform has POSIX_SPAWN_CLOEXEC_DEFAULT it
// says so itself, elsewhere every descriptor from 3 up is closed.

#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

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

  void openNull(int fd, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
  }

  // Default handling of every signal the caller may ignore (the host ignores
  // SIGPIPE) and no blocked signals, as any freshly started program has.
  short defaultSignalsAndCloseTheRest(short flags) {
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    return flags;
  }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> argumentVector(std::string& path, std::vector<std::string>& arguments) {
  std::vector<char*> argv{path.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

int spawn(pid_t* child, std::string path, std::vector<std::string> arguments,
          SpawnSettings& settings) {
  std::vector<char*> argv = argumentVector(path, arguments);
  return ::posix_spawn(child, path.c_str(), settings.actions(), settings.attributes(), argv.data(),
                       environ);
}

}  // namespace

// A detached child is never waited for: its starter is short-lived, and once
// that ends the child belongs to init, which reaps it. It must hold none of
// the starter's descriptors: a pipe kept open by it would keep the starter's
// reader (an editor, a test) waiting for an end of output that never comes.
bool startDetachedProcess(const std::string& path, const std::vector<std::string>& arguments) {
  SpawnSettings settings;
  short flags = settings.defaultSignalsAndCloseTheRest(POSIX_SPAWN_SETSID);
  posix_spawnattr_setflags(settings.attributes(), flags);
  for (int fd = 0; fd <= 2; ++fd) settings.openNull(fd, O_RDWR);
  pid_t child = -1;
  return spawn(&child, path, arguments, settings) == 0;
}

ChildOutcome runAndWait(const std::string& path, const std::vector<std::string>& arguments) {
  SpawnSettings settings;
  short flags = settings.defaultSignalsAndCloseTheRest(0);
  posix_spawnattr_setflags(settings.attributes(), flags);
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  // Standard input is inherited explicitly: close-on-exec by default covers
  // it too.
  posix_spawn_file_actions_addinherit_np(settings.actions(), 0);
#endif
  settings.openNull(1, O_WRONLY);
  settings.openNull(2, O_WRONLY);
  pid_t child = -1;
  int error = spawn(&child, path, arguments, settings);
  if (error != 0) return {std::nullopt, std::strerror(error)};
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {std::nullopt, ""};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
}

}  // namespace platform
