#pragma once
// Running the built programs as a user would: each test gets its own home
// directory (and so its own stand-in desktop and server socket), and the
// programs run as real child processes.

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The path of a built program (zorvel, morvanty-host, sim-desktop).
std::string programPath(const std::string& name);

// A fresh home directory for one test. While it lives, HOME (and TMPDIR, a
// private directory inside it) point at it in this process, XDG_STATE_HOME is
// unset, so both the
// stand-in desktop used in-process and every child see the same desktop.
// Its destructor ends a resident server started under it and removes it.
class TempHome {
 public:
  TempHome();
  explicit TempHome(const std::string& path);  // a given path, created if needed
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  void enter();

  std::string path_;
  std::optional<std::string> oldHome_, oldFixedHome_, oldTmpdir_, oldStateHome_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct RunResult {
  int exitStatus = -1;  // -1 when it did not exit by itself in time
  std::string out;
  std::string err;
};

// Runs a program to its end with the current environment, feeding `input` to
// its standard input. A program still running after `timeout` is killed.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the stand-in desktop's driver, as the user or the desktop would act.
RunResult desktop(const std::vector<std::string>& args);

// A running child with pipes on its standard input and output.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& bytes);
  void closeInput();
  // Reads exactly `count` bytes of standard output; nothing when the output
  // ended or `timeout` passed first.
  std::optional<std::string> read(size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to exit; its status, or nothing after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool reaped_ = false;
};

// Polls `condition` until it holds or `timeout` passes: for conditions that
// another process makes true and that give no event to wait on.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    struct timespec pause {
      0, 5'000'000
    };
    nanosleep(&pause, nullptr);
  }
  return condition();
}

}  // namespace testing_support
