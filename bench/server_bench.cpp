// Times what an editor pays per zorvel call: a forwarded invocation, a local
// one and /bin/true side by side, the resident server's round trips against
// a bare datagram echo loop, and the server's peak resident memory.
//
// Runs on a private home directory (its own stand-in desktop and server).
// Usage: server_bench <zorvel> [<true>]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/processes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInvocations = 300;
constexpr int kRoundTripRounds = 9;
constexpr auto kRoundTripTime = std::chrono::milliseconds(300);
const char* const kCurrentRequest = R"({"current":true})";

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts a program with its standard streams on /dev/null (standard output
// on `outFd` when given).
pid_t spawn(std::vector<std::string> args, int outFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto argv = argvOf(args);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Wall time of one invocation from spawn to exit, in milliseconds.
double timeInvocation(const std::vector<std::string>& args) {
  auto start = Clock::now();
  pid_t pid = spawn(args);
  if (pid < 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0].c_str());
    std::exit(1);
  }
  waitpid(pid, nullptr, 0);
  return millisecondsSince(start);
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

int boundSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  unlink(path.c_str());
  sockaddr_un address = addressOf(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

// Request and reply, one after the other, for the given time.
double roundTripsPerSecond(const std::string& clientPath, const std::string& serverPath,
                           const char* request) {
  int fd = boundSocket(clientPath);
  timeval wait{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_un server = addressOf(serverPath);
  size_t length = std::strlen(request);
  char reply[1024];
  long count = 0;
  auto start = Clock::now();
  while (Clock::now() - start < kRoundTripTime) {
    if (sendto(fd, request, length, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0 ||
        recv(fd, reply, sizeof reply, 0) <= 0) {
      std::fprintf(stderr, "round trip to %s failed\n", serverPath.c_str());
      break;
    }
    ++count;
  }
  double seconds = millisecondsSince(start) / 1000.0;
  close(fd);
  unlink(clientPath.c_str());
  return count / seconds;
}

// The floor for any datagram server: receive, answer, nothing else.
pid_t startEchoServer(const std::string& path) {
  int fd = boundSocket(path);
  pid_t pid = fork();
  if (pid == 0) {
    char buffer[4096];
    while (true) {
      sockaddr_un sender{};
      socklen_t size = sizeof sender;
      ssize_t n =
          recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &size);
      if (n > 0)
        sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&sender), size);
    }
  }
  close(fd);
  return pid;
}

struct ServerProcess {
  pid_t pid = -1;
  std::string socketPath;
};

ServerProcess startServer(const std::string& zorvel, const std::string& home) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  ServerProcess server;
  server.pid = spawn({zorvel, "--serve"}, out[1]);
  close(out[1]);
  server.socketPath = home + "/.local/state/zorvel/sock";
  std::string expected = "Serving on " + server.socketPath + "\n";
  std::string line;
  pollfd readable{out[0], POLLIN, 0};
  while (line.size() < expected.size() && poll(&readable, 1, 10000) > 0) {
    char buffer[256];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (line != expected) {
    std::fprintf(stderr, "server did not start: %s\n", line.c_str());
    std::exit(1);
  }
  return server;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <zorvel> [<true>]\n", argv[0]);
    return 2;
  }
  std::string zorvel = std::filesystem::absolute(argv[1]).string();
  std::string truePath = argc > 2 ? argv[2] : "/bin/true";

  char pattern[] = "/tmp/zorvel-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string home = pattern;
  std::string tmp = home + "/tmp";
  mkdir(tmp.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);

  ServerProcess server = startServer(zorvel, home);
  std::vector<std::string> forwarded = {zorvel};
  std::vector<std::string> local = {zorvel, "--no-tsm", "com.apple.keylayout.ABC"};
  std::vector<std::string> trueCall = {truePath};
  for (int i = 0; i < 20; ++i) {  // page cache, the desktop's state files
    timeInvocation(forwarded);
    timeInvocation(local);
    timeInvocation(trueCall);
  }
  std::vector<double> forwardedMs, localMs, trueMs;
  for (int i = 0; i < kInvocations; ++i) {  // interleaved, so drift hits all three alike
    forwardedMs.push_back(timeInvocation(forwarded));
    localMs.push_back(timeInvocation(local));
    trueMs.push_back(timeInvocation(trueCall));
  }

  // Short rounds, taking turns, so a busy machine weighs on all three alike.
  std::string echoPath = tmp + "/echo";
  pid_t echo = startEchoServer(echoPath);
  std::vector<double> serverCurrentRates, serverUsageRates, echoRates;
  for (int round = 0; round < kRoundTripRounds; ++round) {
    std::string client = tmp + "/bench-client";
    serverCurrentRates.push_back(roundTripsPerSecond(client, server.socketPath, kCurrentRequest));
    serverUsageRates.push_back(roundTripsPerSecond(client, server.socketPath, "x"));
    echoRates.push_back(roundTripsPerSecond(client, echoPath, kCurrentRequest));
  }
  double serverCurrent = median(serverCurrentRates), serverUsage = median(serverUsageRates),
         echoRate = median(echoRates);
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  std::optional<long> peakKiB = testing_support::peakResidentKiB(server.pid);

  double forwardedMedian = median(forwardedMs), localMedian = median(localMs),
         trueMedian = median(trueMs);
  std::printf("Invocations (median of %d, wall time from spawn to exit):\n", kInvocations);
  std::printf(
      "  forwarded  zorvel                          %7.3f ms  %5.2fx /bin/true  (goal <= 1.15x: "
      "%s)\n",
      forwardedMedian, forwardedMedian / trueMedian, verdict(forwardedMedian <= 1.15 * trueMedian));
  std::printf("  local      zorvel --no-tsm <current id>    %7.3f ms  %5.2fx /bin/true\n",
              localMedian, localMedian / trueMedian);
  std::printf("  /bin/true                                  %7.3f ms\n", trueMedian);
  std::printf("  forwarded / local                          %5.2f\n",
              forwardedMedian / localMedian);
  std::printf("Round trips from one client (median of %d rounds of %lld ms):\n", kRoundTripRounds,
              static_cast<long long>(kRoundTripTime.count()));
  std::printf(
      "  server, current request                    %9.0f /s  %5.1f%% of echo  (goal >= 80%%: "
      "%s)\n",
      serverCurrent, 100 * serverCurrent / echoRate, verdict(serverCurrent >= 0.8 * echoRate));
  std::printf("  server, usage reply (no desktop call)      %9.0f /s  %5.1f%% of echo\n",
              serverUsage, 100 * serverUsage / echoRate);
  std::printf("  bare datagram echo loop                    %9.0f /s\n", echoRate);
  if (peakKiB) {
    std::printf("Server peak resident memory (VmHWM)          %7.2f MiB  (goal < 4 MiB: %s)\n",
                *peakKiB / 1024.0, verdict(*peakKiB < 4 * 1024));
  }

  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return 0;
}
