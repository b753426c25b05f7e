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

#include "bench/datagram_round_trips.h"
#include "testing/processes.h"

// Runs two sets of measurements against one resident server and prints medians, with goals marked
// met or missed. main points HOME and TMPDIR at a fresh temporary directory first, because spawn
// passes environ on and both the server and the timed commands take their setup from it.
// startServer must return before any forwarded call is timed. Process starts are then timed in
// turns, followed by datagram rounds that compare the server with a forked echo loop. The peak
// memory is read while the server still runs, and only then is it stopped and the directory
// removed.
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

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it picks the
// upper of the two middle values: 300 samples give index 150, nine give index 4. The vector must
// not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The pointers borrow the strings' own buffers, so args has to outlive the result and stay
// unmodified; the closing null is what ends an argv for posix_spawn.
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
  // posix_spawn does no PATH search, so args[0] must be a path. After an error the content of pid
  // is unspecified, hence the explicit -1 that callers test for.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Wall time of one invocation from spawn to exit, in milliseconds.
double timeInvocation(const std::vector<std::string>& args) {
  // The clock starts before spawn, so preparing argv and the file actions is counted, equally for
  // every command compared.
  auto start = Clock::now();
  pid_t pid = spawn(args);
  if (pid < 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0].c_str());
    std::exit(1);
  }
  waitpid(pid, nullptr, 0);
  return millisecondsSince(start);
}

// The floor for any datagram server: receive, answer, nothing else.
pid_t startEchoServer(const std::string& path) {
  // Bound before the fork, so the path already accepts datagrams when the first client sends; the
  // child inherits the descriptor.
  int fd = testing_support::boundDatagramSocket(path);
  pid_t pid = fork();
  if (pid == 0) {
    char buffer[4096];
    while (true) {
      sockaddr_un sender{};
      // recvfrom overwrites size with the sender's address length, so it is reset to the full
      // capacity on each pass.
      socklen_t size = sizeof sender;
      ssize_t n =
          recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &size);
      if (n > 0)
        sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&sender), size);
    }
  }
  // Closes only the parent's copy. The child never leaves its loop, so the caller has to kill and
  // reap it.
  close(fd);
  return pid;
}

// Nothing here stops the process on destruction: whoever holds it must signal and reap pid.
struct ServerProcess {
  pid_t pid = -1;
  std::string socketPath;
};

ServerProcess startServer(const std::string& zorvel, const std::string& home) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  ServerProcess server;
  server.pid = spawn({zorvel, "--serve"}, out[1]);
  // Without closing the parent's write end, read would never report end of file if the server
  // exited early or failed to spawn, and the loop would sit out the poll timeout instead.
  close(out[1]);
  server.socketPath = home + "/.local/state/zorvel/sock";
  std::string expected = "Serving on " + server.socketPath + "\n";
  std::string line;
  pollfd readable{out[0], POLLIN, 0};
  // The announcement may arrive in pieces, so they are gathered until the expected length is
  // reached. The 10 seconds apply to each wait, not to the whole start.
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

  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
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
  std::vector<std::string> version = {zorvel, "--version"};
  std::vector<std::string> trueCall = {truePath};
  // These twenty passes are not recorded.
  for (int i = 0; i < 20; ++i) {  // page cache, the desktop's state files
    timeInvocation(forwarded);
    timeInvocation(local);
    timeInvocation(version);
    timeInvocation(trueCall);
  }
  std::vector<double> forwardedMs, localMs, versionMs, trueMs;
  for (int i = 0; i < kInvocations; ++i) {  // interleaved, so drift hits all alike
    forwardedMs.push_back(timeInvocation(forwarded));
    localMs.push_back(timeInvocation(local));
    versionMs.push_back(timeInvocation(version));
    trueMs.push_back(timeInvocation(trueCall));
  }

  // Short rounds, taking turns, so a busy machine weighs on all three alike.
  std::string echoPath = tmp + "/echo";
  pid_t echo = startEchoServer(echoPath);
  std::vector<double> serverCurrentRates, serverUsageRates, echoRates;
  for (int round = 0; round < kRoundTripRounds; ++round) {
    // The same path serves every measurement, since roundTripsPerSecond unlinks it before binding
    // and again when done.
    std::string client = tmp + "/bench-client";
    serverCurrentRates.push_back(testing_support::roundTripsPerSecond(
        client, server.socketPath, kCurrentRequest, kRoundTripTime));
    serverUsageRates.push_back(
        testing_support::roundTripsPerSecond(client, server.socketPath, "x", kRoundTripTime));
    echoRates.push_back(
        testing_support::roundTripsPerSecond(client, echoPath, kCurrentRequest, kRoundTripTime));
  }
  double serverCurrent = median(serverCurrentRates), serverUsage = median(serverUsageRates),
         echoRate = median(echoRates);
  // The echo child loops forever, so it is killed here and then reaped.
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  std::optional<long> peakKiB = testing_support::peakResidentKiB(server.pid);

  double forwardedMedian = median(forwardedMs), localMedian = median(localMs),
         versionMedian = median(versionMs), trueMedian = median(trueMs);
  std::printf("Invocations (median of %d, wall time from spawn to exit):\n", kInvocations);
  // The verdict uses the unrounded medians: against 1.00 ms for the baseline, 1.04 ms is met and
  // 1.06 ms is missed.
  std::printf(
      "  forwarded  zorvel                          %7.3f ms  %5.2fx /bin/true  (goal <= 1.05x: "
      "%s)\n",
      forwardedMedian, forwardedMedian / trueMedian, verdict(forwardedMedian <= 1.05 * trueMedian));
  std::printf("  zorvel --version (no server, no desktop)   %7.3f ms  %5.2fx /bin/true\n",
              versionMedian, versionMedian / trueMedian);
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
  // Rates become microseconds per round trip before subtracting: 50000/s against an echo rate of
  // 100000/s is 20 - 10 = 10 us.
  std::printf("  the server's own time per current request  %9.1f us over the echo loop's\n",
              1e6 / serverCurrent - 1e6 / echoRate);
  // Without a reading the line is left out. The value is in KiB, so 3584 prints as 3.50 MiB, and
  // exactly 4096 misses the goal.
  if (peakKiB) {
    std::printf("Server peak resident memory (VmHWM)          %7.2f MiB  (goal < 4 MiB: %s)\n",
                *peakKiB / 1024.0, verdict(*peakKiB < 4 * 1024));
  }

  kill(server.pid, SIGTERM);
  // Waits for the server to be gone before its home directory is deleted beneath it.
  waitpid(server.pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return 0;
}
