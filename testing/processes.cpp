// Linux's view of processes, through /proc.

#include "testing/processes.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testing_support {

void becomeChildSubreaper(bool on) { ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0); }

std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> descriptors;
  std::error_code error;
  std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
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

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

std::optional<long> peakResidentKiB(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return std::nullopt;
  char line[256];
  std::optional<long> peak;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return peak;
}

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
