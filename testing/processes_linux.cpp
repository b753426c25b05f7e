// Linux's view of processes, through /proc.

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "testing/processes.h"

namespace testing_support {

// While on, orphaned descendants are reparented to this process rather than to init, so waitpid
// here can reap them.
void becomeChildSubreaper(bool on) { ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0); }

std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> descriptors;
  std::error_code error;
  std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  // With the error code, a process that is gone or may not be inspected gives an end iterator at
  // once, so the result is an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    // A descriptor closed between the listing and this call still gets its entry, with an empty
    // target.
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    descriptors.emplace_back(std::atoi(entry.path().filename().c_str()), target);
  }
  return descriptors;
}

std::string descriptorTarget(pid_t pid, int fd) {
  std::error_code error;
  auto path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return std::filesystem::read_symlink(path, error).string();
}

std::vector<pid_t> processIds() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Names that are not wholly digits are no processes: "self" stops the parse at its first
    // letter, while "1234" ends on the NUL and gives 1234.
    if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

std::string environmentVariable(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0')) {
    // The "=" in the prefix keeps a search for HOME from matching HOMEPAGE=x. An unset, an empty
    // and an unreadable variable all come back as an empty string.
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return {};
}

bool hasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The program name stands in parentheses and may hold spaces or ")" itself, so only the last ")"
  // surely precedes the state letter: "42 (a) b) Z 1" compares ") Z". A zombie counts as ended
  // though nobody has reaped it yet.
  size_t afterName = line.rfind(')');
  return afterName == std::string::npos || line.compare(afterName, 3, ") Z") == 0;
}

std::optional<long> peakResidentKiB(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return std::nullopt;
  char line[256];
  std::optional<long> peak;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // strtol skips the padding and stops at the unit: "VmHWM:    5120 kB" gives 5120. Without such
    // a line the result stays empty.
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return peak;
}

// The links are read before the braces redirect standard output to the file. Inside $(...), $$ is
// still the main shell, so the pipe of the substitution is not what gets recorded.
const char* const kRecordingProgram = R"sh(#!/bin/sh
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
stderr=$(readlink /proc/$$/fd/2)
fd37=closed
if [ -e /proc/$$/fd/37 ]; then fd37=open; fi
{
  echo "args=$#"
  echo "arg1=$1"
  echo "stdin=$stdin"
  echo "stdout=$stdout"
  echo "stderr=$stderr"
  echo "cwd=$(pwd)"
  echo "fd37=$fd37"
  grep SigIgn /proc/$$/status
} > "$HOME/zorvel-run.txt"
echo "not for the browser"
echo "not for the browser either" >&2
)sh";

}  // namespace testing_support
