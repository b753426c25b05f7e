#include "host/run_zorvel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/log.h"

extern char** environ;

namespace host {
namespace {

std::string programPath;

// RAII for the two spawn helper objects.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Output goes nowhere. Standard input stays the host's; every other
// descriptor is closed so that zorvel, and a server it may leave behind,
// hold nothing of the host's (its log, the desktop's channels).
void discardOutputAndCloseTheRest(posix_spawn_file_actions_t* actions) {
  posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
#endif
}

// The host ignores SIGPIPE for its own writes; the child starts with the
// default handling and no blocked signals, as any freshly started program.
void resetSignals(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void rememberProgramPath(std::string argv0) { programPath = std::move(argv0); }

std::string zorvelPathBeside(const std::string& argv0) {
  auto slash = argv0.rfind('/');
  if (slash == std::string::npos) return "./zorvel";
  return argv0.substr(0, slash + 1) + "zorvel";
}

void runZorvel(const std::string& id) {
  std::string path = zorvelPathBeside(programPath);
  SpawnActions actions;
  discardOutputAndCloseTheRest(&actions.actions);
  SpawnAttributes attributes;
  resetSignals(&attributes.attributes);

  std::string argument = id;
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t child = -1;
  int error =
      ::posix_spawn(&child, path.c_str(), &actions.actions, &attributes.attributes, argv, environ);
  if (error != 0) {
    log(std::string("zorvel 실행 실패: ") + std::strerror(error));
    return;
  }
  waitForExit(child);
}

}  // namespace host
