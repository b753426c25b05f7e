// Many editors at once against the resident server, inside a private session
// (scripts/im-session): each client runs `zorvel` in turn to switch to the
// Korean input method, to ask for the current source, to switch to the
// English layout and to ask again, as long as it is told to. A machine this
// loaded makes the framework's daemon slow: a call it would still answer
// within its bound must not fail. Every answer that is not the one asked for
// counts as wrong: a switch reported not answered ("does not answer") or not
// made, a query that names no source of either (a query answered while
// another client's switch is under way may name either, or the Korean
// engine in another of its modes, on its way to the one asked for).
//
// With a pause given, the daemon (the session's daemon.pid) is also stopped
// for that long once a second, as a daemon busy with something else would
// be: a pause longer than a call's bound fails the calls it held, and no
// others.
//
// usage: many_clients_bench <zorvel> [<clients>] [<rounds>] [<pause ms>]

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
  std::mutex lock;
  // The wrong answers by what was said, and when each was asked and answered.
  std::map<std::string, int> wrong;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> wrongTimes;
  std::atomic<int> answers{0};
  void add(const std::string& asked, const std::string& said, Clock::time_point start) {
    std::lock_guard<std::mutex> held(lock);
    ++wrong[asked + " -> " + (said.empty() ? "(nothing)" : said)];
    wrongTimes.emplace_back(start, Clock::now());
  }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One editor: its rounds of switch, query, switch, query. A query answered
// while another client's switch is under way may name either source.
void client(const std::string& zorvel, const std::string& korean, const std::string& english,
            int rounds, Tally& tally) {
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& id : {korean, english}) {
      Clock::time_point start = Clock::now();
      testing_support::RunResult switched = testing_support::run(zorvel, {id});
      ++tally.answers;
      if (switched.exitStatus != 0 || !switched.out.empty())
        tally.add("zorvel " + id, firstLine(switched.out + switched.err), start);
      start = Clock::now();
      testing_support::RunResult query = testing_support::run(zorvel, {});
      ++tally.answers;
      std::string current = firstLine(query.out);
      bool either = current == korean || current == english || current.rfind(korean + "@", 0) == 0;
      if (query.exitStatus != 0 || !either) tally.add("zorvel", current, start);
    }
  }
}

// The daemon's stops: when each began and ended.
using Stops = std::vector<std::pair<Clock::time_point, Clock::time_point>>;

// Stops the daemon for `pause` once a second until `done`.
void pauseDaemonNowAndThen(std::chrono::milliseconds pause, const std::atomic<bool>& done,
                           Stops& stops) {
  const char* dir = std::getenv("IM_SESSION_DIR");
  pid_t daemon = 0;
  if (dir != nullptr) std::ifstream(std::string(dir) + "/daemon.pid") >> daemon;
  if (daemon <= 0) return;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::seconds(1) - pause);
    if (done || ::kill(daemon, SIGSTOP) != 0) return;
    Clock::time_point stopped = Clock::now();
    std::this_thread::sleep_for(pause);
    ::kill(daemon, SIGCONT);
    stops.emplace_back(stopped, Clock::now());
  }
}

// Whether a call from `asked` to `answered` ran while the daemon answered:
// it began a while after the daemon went on (the calls it had queued
// answered), and ended before it stopped again.
bool whileAnswering(Clock::time_point asked, Clock::time_point answered, const Stops& stops) {
  constexpr std::chrono::milliseconds kSettle{100};
  for (const auto& [stopped, resumed] : stops) {
    if (answered > stopped && asked < resumed + kSettle) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <zorvel> [<clients>] [<rounds>]\n", argv[0]);
    return 2;
  }
  const std::string zorvel = std::filesystem::absolute(argv[1]).string();
  const int clients = argc > 2 ? std::atoi(argv[2]) : 100;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  const std::chrono::milliseconds pause(argc > 4 ? std::atoi(argv[4]) : 0);

  testing_support::TempHome home;
  auto driver = testing_support::makeDesktopDriver();
  const std::string korean = driver->koreanInputMethod();
  const std::string english = driver->englishLayout();
  // The first call starts the resident server; wait until it answers.
  testing_support::run(zorvel, {});
  if (!testing_support::eventually([&] {
        return std::filesystem::exists(home.path() + "/.local/state/zorvel/sock") &&
               testing_support::run(zorvel, {}).out == driver->currentId() + "\n";
      })) {
    std::fprintf(stderr, "the resident server did not answer\n");
    return 1;
  }

  Tally tally;
  auto start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  Stops stops;
  std::thread pauser;
  if (pause.count() > 0) pauser = std::thread([&] { pauseDaemonNowAndThen(pause, done, stops); });
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] { client(zorvel, korean, english, rounds, tally); });
  for (std::thread& thread : threads) thread.join();
  done = true;
  if (pauser.joinable()) pauser.join();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  int wrong = 0;
  for (const auto& [what, count] : tally.wrong) wrong += count;
  std::printf("%d clients x %d rounds: %d answers in %.1f s, %d wrong", clients, rounds,
              tally.answers.load(), took.count() / 1000.0, wrong);
  if (pause.count() > 0) {
    int answering = 0;
    for (const auto& [asked, answered] : tally.wrongTimes)
      answering += whileAnswering(asked, answered, stops) ? 1 : 0;
    std::printf("; the daemon stopped %zu times for %lld ms, %d wrong while it answered",
                stops.size(), static_cast<long long>(pause.count()), answering);
  }
  std::printf("\n");
  for (const auto& [what, count] : tally.wrong) std::printf("  %6d  %s\n", count, what.c_str());
  return 0;
}
