/*
 * Starts programs with posix_spawn, moves bytes through pipes and collects exit statuses, under a
 * home directory put in place through this process's environment. run takes a program to its end
 * and gathers both output streams, while Child leaves it running for the caller to write to, read
 * from and wait for. Both hand over the current environ, so a TempHome must exist before a program
 * that should live in it starts. Destroying the TempHome finds leftovers by that same HOME value.
 * The environment is shared by the whole process, so nested homes must end in reverse order of
 * creation.
 */
#include "testing/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/processes.h"

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Copies the value, because a later setenv or unsetenv may invalidate the pointer getenv returned.
// No value means unset, which restoreEnv keeps apart from set but empty.
std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// The returned pointers lead into `storage`, which must stay alive and unchanged until the spawn
// call is over. They are taken only once every string is in place, since growing the vector could
// move the characters. Program "p" with argument "a" gives "p", "a" and the closing null pointer.
std::vector<char*> argvFor(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// A killed process lives on until the kernel has taken it down, and one of
// ours until we reap it: a test that went on at once would still find it.
void waitForEnd(pid_t pid) {
  // For a child of ours this blocks until it is reaped. For any other process waitpid fails at
  // once, and the loop below polls for up to ten seconds instead.
  if (waitpid(pid, nullptr, 0) == pid) return;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!hasEnded(pid) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Resident servers and other leftovers started under a test's home would
// outlive the test; they are found by the HOME they inherited.
void killProcessesUnderHome(const std::string& home) {
  std::vector<pid_t> killed;
  for (pid_t pid : processIds()) {
    // This process may carry the same HOME and must not kill itself.
    if (pid == getpid()) continue;
    if (environmentVariable(pid, "HOME") == home && kill(pid, SIGKILL) == 0) {
      killed.push_back(pid);
    }
  }
  // Waiting starts after all the signals are sent, so the processes go down side by side rather
  // than one after another.
  for (pid_t pid : killed) waitForEnd(pid);
}

// macOS's Foundation takes the home from here, not from HOME: without it a
// program under test would use the account's real home.
constexpr const char* kFixedHome = "CFFIXED_USER_HOME";

long remainingMs(Clock::time_point deadline) {
  // poll takes a negative timeout as waiting forever, so a deadline already passed must become 0.
  // Fractions are cut: 0.9 ms left also gives 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : left.count();
}

}  // namespace

std::string programPath(const std::string& name) {
  return std::string(ZORVEL_BIN_DIR) + "/" + name;
}

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  enter();
}

// The folder may exist already; the destructor still removes it with everything in it.
TempHome::TempHome(const std::string& path) : path_(path) {
  std::filesystem::create_directories(path_);
  enter();
}

// A state folder set for the session would lead every program of every test
// to the same server and log: the home alone decides where they are.
void TempHome::enter() {
  // All four old values are saved before the first change, for the destructor to put back.
  oldHome_ = getEnv("HOME");
  oldFixedHome_ = getEnv(kFixedHome);
  oldTmpdir_ = getEnv("TMPDIR");
  oldStateHome_ = getEnv("XDG_STATE_HOME");
  std::string tmp = path_ + "/tmp";
  mkdir(tmp.c_str(), 0700);
  setenv("HOME", path_.c_str(), 1);
  setenv(kFixedHome, path_.c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
}

TempHome::~TempHome() {
  // Leftover processes must be gone before the folder is, or they could write into it during the
  // removal.
  killProcessesUnderHome(path_);
  restoreEnv("HOME", oldHome_);
  restoreEnv(kFixedHome, oldFixedHome_);
  restoreEnv("TMPDIR", oldTmpdir_);
  restoreEnv("XDG_STATE_HOME", oldStateHome_);
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Only standard input and output are replaced; the child's error output goes wherever this
// process's own goes.
Child::Child(const std::string& program, const std::vector<std::string>& args) {
  int inPipe[2], outPipe[2];
  if (!makePipe(inPipe) || !makePipe(outPipe)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  std::vector<std::string> storage;
  auto argv = argvFor(program, args, storage);
  int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies of these ends. If this process kept the write end of the output
  // pipe, read would never see the end of the output.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  // Writing to a child that has closed its input then fails with an error instead of killing this
  // process. The setting holds for the whole process from here on.
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  // Once wait has reaped the child, the kernel may give its pid to another process, which must not
  // be killed here.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

// A pipe may accept only part of the bytes, so the rest is offered again from `done`. On an error
// other than an interruption the remaining bytes are dropped without notice to the caller.
void Child::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Child::closeInput() {
  if (in_ >= 0) close(in_);
  // The -1 keeps the destructor from closing the number again after it may have been reused.
  in_ = -1;
}

std::optional<std::string> Child::read(size_t count, std::chrono::milliseconds timeout) {
  // One deadline covers all rounds, so output trickling in does not extend the timeout.
  auto deadline = Clock::now() + timeout;
  std::string data;
  while (data.size() < count) {
    pollfd fd{out_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(remainingMs(deadline)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    // Never asks for more than is missing, so later output stays in the pipe for the next call.
    // For 70000 bytes, a full first read of 65536 leaves 4464 to ask for.
    size_t want = std::min(sizeof buffer, count - data.size());
    ssize_t n = ::read(out_, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // A death by signal is reported as shells do it: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Checked after waitpid, so even a zero timeout notices a child that has already ended.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, std::chrono::milliseconds timeout) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (!makePipe(inPipe) || !makePipe(outPipe) || !makePipe(errPipe)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> storage;
  auto argv = argvFor(program, args, storage);
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (error != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = ::write(inPipe[1], input.data(), input.size());
    (void)ignored;
  }
  // The program sees the end of its input only when this write end is closed.
  close(inPipe[1]);

  RunResult result;
  auto deadline = Clock::now() + timeout;
  // A detached server started by the program inherits no pipe, so both
  // streams end when the program itself ends.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool timedOut = false;
  while (open > 0) {
    int ready = poll(fds, 2, static_cast<int>(remainingMs(deadline)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop while the
        // other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // The kill must precede the waitpid below, which has no timeout of its own.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout or a death by signal the status stays -1, unlike Child::wait with its 128 plus
  // signal. Output gathered until then is kept.
  if (!timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

RunResult desktop(const std::vector<std::string>& args) {
  return run(programPath("sim-desktop"), args);
}

}  // namespace testing_support
