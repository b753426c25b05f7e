// macOS's view of processes: libproc, sysctl and lsof, where Linux has /proc.

#include <libproc.h>
#include <signal.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/processes.h"

namespace testing_support {
namespace {

// What lsof reports of the open descriptors of `pid` ("-d" limits them): one
// "fd type:device:name" entry each, a form the recording program's lsof call
// gives too.
std::vector<std::pair<int, std::string>> listDescriptors(pid_t pid, const std::string& which) {
  std::vector<std::pair<int, std::string>> descriptors;
  std::string command = "/usr/sbin/lsof -w -a -p " + std::to_string(pid) +
                        (which.empty() ? "" : " -d " + which) + " -F ftdn 2>/dev/null";
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return descriptors;
  char line[4096];
  int fd = -1;
  std::string type, device;
  while (std::fgets(line, sizeof line, output) != nullptr) {
    std::string field(line);
    if (!field.empty() && field.back() == '\n') field.pop_back();
    if (field.empty()) continue;
    std::string value = field.substr(1);
    switch (field[0]) {
      case 'f':
        fd = std::isdigit(static_cast<unsigned char>(value[0])) ? std::atoi(value.c_str()) : -1;
        type.clear();
        device.clear();
        break;
      case 't':
        type = value;
        break;
      case 'd':
        device = value;
        break;
      case 'n':
        if (fd < 0) break;
        // Files by path alone, as /proc shows them; the rest by kind and
        // kernel address.
        descriptors.emplace_back(fd, type == "REG" || type == "CHR" || type == "DIR"
                                         ? value
                                         : type + ":" + device + ":" + value);
        break;
    }
  }
  ::pclose(output);
  return descriptors;
}

}  // namespace

// macOS has no subreaper: orphans go to launchd.
void becomeChildSubreaper(bool) {}

std::vector<pid_t> processIds() {
  int count = ::proc_listallpids(nullptr, 0);
  if (count <= 0) return {};
  std::vector<pid_t> pids(static_cast<size_t>(count) + 64);
  count = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return pids;
}

// KERN_PROCARGS2: the argument count, the executable's path, padding, the
// arguments, then the environment, each ending in a NUL.
std::string environmentVariable(pid_t pid, const std::string& name) {
  int argumentMax = 0;
  size_t size = sizeof argumentMax;
  int maxName[] = {CTL_KERN, KERN_ARGMAX};
  if (::sysctl(maxName, 2, &argumentMax, &size, nullptr, 0) != 0) return {};
  std::string buffer(static_cast<size_t>(argumentMax), '\0');
  size = buffer.size();
  int argsName[] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  if (::sysctl(argsName, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) {
    return {};
  }
  buffer.resize(size);
  int argumentCount = 0;
  std::memcpy(&argumentCount, buffer.data(), sizeof argumentCount);
  size_t at = buffer.find('\0', sizeof argumentCount);  // after the path
  at = buffer.find_first_not_of('\0', at);
  for (int skipped = 0; at != std::string::npos && skipped < argumentCount; ++skipped) {
    at = buffer.find('\0', at);
    if (at != std::string::npos) ++at;
  }
  std::string prefix = name + "=";
  while (at != std::string::npos && at < buffer.size() && buffer[at] != '\0') {
    size_t end = buffer.find('\0', at);
    std::string entry = buffer.substr(at, end == std::string::npos ? end : end - at);
    if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
    at = end == std::string::npos ? end : end + 1;
  }
  return {};
}

// A zombie of another parent is launchd's to reap at once; a process that
// still answers signals has not ended.
bool hasEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid) {
  return listDescriptors(pid, "");
}

std::string descriptorTarget(pid_t pid, int fd) {
  auto descriptors = listDescriptors(pid, std::to_string(fd));
  return descriptors.empty() ? std::string() : descriptors.front().second;
}

// The kernel keeps no peak of resident memory that libproc reports for
// another process before it ends.
std::optional<long> peakResidentKiB(pid_t) { return std::nullopt; }

const char* const kRecordingProgram = R"sh(#!/bin/sh
target() {
  /usr/sbin/lsof -w -a -p $$ -d "$1" -F ftdn 2>/dev/null | awk '
    /^t/ { t = substr($0, 2) } /^d/ { d = substr($0, 2) }
    /^n/ { n = substr($0, 2); if (t == "REG" || t == "CHR" || t == "DIR") print n; else print t ":" d ":" n }'
}
stdin=$(target 0)
stdout=$(target 1)
stderr=$(target 2)
fd37=closed
if [ -n "$(target 37)" ]; then fd37=open; fi
{
  echo "args=$#"
  echo "arg1=$1"
  echo "stdin=$stdin"
  echo "stdout=$stdout"
  echo "stderr=$stderr"
  echo "cwd=$(pwd)"
  echo "fd37=$fd37"
  echo "SigIgn:	$(ps -o sigignore= -p $$ | tr -d ' ')"
} > "$HOME/zorvel-run.txt"
echo "not for the browser"
echo "not for the browser either" >&2
)sh";

}  // namespace testing_support
